#!/usr/bin/env bash
# Renders the manual page as man would and fails on any warning of groff's.
#   man-page.sh PAGE
set -euo pipefail
warnings=$(groff -man -Tutf8 -ww -z "$1" 2>&1)
[[ -z $warnings ]] || { echo "$warnings"; exit 1; }
# man's own pipeline too (preprocessors, the page width of a terminal).
warnings=$(MANWIDTH=80 man --warnings -l "$1" 2>&1 >/dev/null)
[[ -z $warnings ]] || { echo "$warnings"; exit 1; }
echo "$(basename "$1"): renders with no warning"
