#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SectionIndex.h"

namespace quorvix {
namespace {

// Many names, some alike but for a byte after a NUL or at the end, so that
// the slots grow several times and probes run past each other; every entry
// is found where it was made, and names never added are not found.
TEST(SectionIndex, FindsEveryNameAtItsEntryThroughGrowth) {
  TSectionIndex index;
  std::vector<std::string> names = {"", std::string("a\0b", 3), std::string("a\0c", 3), "a"};
  for (int i = 0; i < 5000; ++i) names.push_back("Table " + std::to_string(i));
  std::vector<TIndexedSection*> made;
  for (const std::string& name : names) {
    ASSERT_EQ(index.Find(name), nullptr) << name;
    made.push_back(&index.Add(name));
    made.back()->Extent.Rows = made.size();
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    ASSERT_EQ(index.Find(names[i]), made[i]) << names[i];
    EXPECT_EQ(made[i]->Name, names[i]);
    EXPECT_EQ(made[i]->Extent.Rows, i + 1);
  }
  const std::vector<std::string> absent = {"Table 5000", "Table -1", "b", std::string("a\0", 2),
                                           std::string("a\0d", 3)};
  for (const std::string& name : absent) {
    EXPECT_EQ(index.Find(name), nullptr) << name;
  }
}

// Measures of one section lie side by side, and a section wider than a
// block gets one of its own; none overlaps another or moves.
TEST(SectionIndex, MeasuresOfEachSectionAreTheirsAlone) {
  TSectionIndex index;
  std::vector<std::pair<std::uint64_t*, std::size_t>> rooms;
  for (const std::size_t count : {3u, 4090u, 5u, 10000u, 0u, 1u, 4096u}) {
    std::uint64_t* room = index.AddMeasures(count);
    for (std::size_t i = 0; i < count; ++i) room[i] = rooms.size();
    rooms.emplace_back(room, count);
  }
  for (std::size_t r = 0; r < rooms.size(); ++r) {
    for (std::size_t i = 0; i < rooms[r].second; ++i) ASSERT_EQ(rooms[r].first[i], r);
  }
}

}  // namespace
}  // namespace quorvix
