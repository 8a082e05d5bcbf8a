// A report writer that keeps what it is given in memory, for tests and fuzz
// targets that need no file per run.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Files.h"
#include "Thread.h"

namespace quorvix::test {

class TStringWriter final : public TBufferedWriter {
 public:
  // Fills the room left with what was placed there, which must fill it
  // exactly, each byte once: else the run fails with std::logic_error.
  void Commit() override {
    Flush();
    FillRooms();
    Committed = true;
  }
  // Drops what an earlier run left, keeping the string's memory.
  void Clear() {
    StartOver();
    Committed = false;
    StartedOver = 0;
  }
  void StartOver() override {
    Restart();
    Text.clear();
    Rooms_.clear();
    Placed_->Monitor.Change([&] { Placed_->Pieces.clear(); });
    ++StartedOver;
  }
  std::unique_ptr<TPlacedWriter> Placed() override { return std::make_unique<TPlacer>(*Placed_); }

  std::string Text;
  bool Committed = false;
  int StartedOver = 0;  // times the output started over since Clear

 private:
  struct TPiece {
    std::uint64_t Offset;
    std::string Bytes;
  };
  struct TPlacedPieces {
    TMonitor Monitor;
    std::vector<TPiece> Pieces;
  };
  class TPlacer final : public TPlacedWriter {
   public:
    explicit TPlacer(TPlacedPieces& Placed) : Placed_(Placed) {}
    void PutAt(std::uint64_t Offset, std::string_view Bytes) override {
      if (Bytes.empty()) return;
      Placed_.Monitor.Change([&] { Placed_.Pieces.push_back({Offset, std::string(Bytes)}); });
    }

   private:
    TPlacedPieces& Placed_;
  };

  void Put(std::string_view Bytes) override { Text.append(Bytes); }
  void PutRoom(std::uint64_t N) override {
    if (N == 0) return;
    Rooms_.push_back({Text.size(), N});
    Text.append(static_cast<std::size_t>(N), '\0');
  }
  void FillRooms() {
    std::vector<TPiece> pieces;
    Placed_->Monitor.Change([&] { pieces.swap(Placed_->Pieces); });
    std::sort(pieces.begin(), pieces.end(),
              [](const TPiece& A, const TPiece& B) { return A.Offset < B.Offset; });
    std::size_t next = 0;
    for (const auto& [at, size] : Rooms_) {
      for (std::uint64_t filled = at; filled < at + size; ++next) {
        if (next == pieces.size() || pieces[next].Offset != filled ||
            filled + pieces[next].Bytes.size() > at + size) {
          throw std::logic_error("room left in the output not filled exactly");
        }
        Text.replace(static_cast<std::size_t>(filled), pieces[next].Bytes.size(),
                     pieces[next].Bytes);
        filled += pieces[next].Bytes.size();
      }
    }
    if (next != pieces.size()) throw std::logic_error("bytes placed outside the room left");
    Rooms_.clear();
  }

  std::vector<std::pair<std::uint64_t, std::uint64_t>> Rooms_;  // offset, size
  std::unique_ptr<TPlacedPieces> Placed_ = std::make_unique<TPlacedPieces>();
};

}  // namespace quorvix::test
