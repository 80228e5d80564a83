#!/usr/bin/env bash
# Rewrites the project's own C++ with clang-format (.clang-format) and its scripts and styles
# with prettier (.prettierrc.json), in place.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/format-files.sh
need_tools

# Twice: on a braced table with trailing comments one pass can leave what a second pass moves.
for pass in 1 2; do
  cpp_files | xargs -r -d '\n' -P 4 -n 16 "$CLANG_FORMAT" -i --style=file
done
mapfile -t web < <(js_files; css_files)
"$LINT_BIN/prettier" --log-level warn --write "${web[@]}"
