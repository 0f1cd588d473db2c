#!/usr/bin/env bash
# Fails, naming the files, when a C++ source tracked by git is not as clang-format writes it
# (.clang-format at the top of the tree). Fix with: git ls-files '*.cpp' '*.h' | xargs clang-format -i
set -euo pipefail
cd "$(dirname "$0")/.."
bad=$(git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run 2>&1 | sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: warning: code should be clang-formatted.*/\1/p' | sort -u)
if [ -n "$bad" ]; then
  echo "not formatted as .clang-format says (run clang-format -i on them):"
  echo "$bad"
  exit 1
fi
echo "every tracked C++ source is formatted"
