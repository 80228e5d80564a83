#!/usr/bin/env bash
# Fails when a file is not as scripts/format.sh would leave it (and names each such file), or
# when the linter (tools/lint/eslint.config.js) reports an error. Changes nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/format-files.sh
need_tools

failed=0
unformatted=()
# Each C++ file whose formatted text differs, a few clang-formats at a time.
while IFS= read -r f; do unformatted+=("$f"); done < <(
  cpp_files | xargs -r -d '\n' -P 4 -n 16 sh -c 'for f; do "$0" --style=file "$f" | cmp -s - "$f" || echo "$f"; done' \
    "$CLANG_FORMAT" | sort)
# prettier names the files it would change (exit code 1); 2 is a failure of its own.
mapfile -t web < <(js_files; css_files)
rc=0
listed=$("$LINT_BIN/prettier" --list-different "${web[@]}") || rc=$?
if [ "$rc" -gt 1 ]; then echo "check-format: prettier failed (exit code $rc)" >&2; exit 2; fi
while IFS= read -r f; do if [ -n "$f" ]; then unformatted+=("$f"); fi; done <<<"$listed"
if [ ${#unformatted[@]} -gt 0 ]; then
  echo "check-format: ${#unformatted[@]} files are not formatted (run scripts/format.sh):" >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  failed=1
fi

# The page script's sources run as one closure once the build joins them (src/app/assets/page.cmake),
# so the linter reads them joined, in the build's order; every other script on its own.
page=tools/lint/.page
rm -rf "$page"
trap 'rm -rf "$page"' EXIT
order=$(sed -n 's/^set(TELVAR_PAGE_SCRIPTS \(.*\))$/\1/p' src/app/CMakeLists.txt | tr ' ' ';')
cmake -DFRONTEND=frontend -DOUT="$page" "-DSCRIPTS=$order" -P src/app/assets/page.cmake
mapfile -t scripts < <(js_files | grep -v '^frontend/js/page/'; echo "$page/js/main.js")
if ! "$LINT_BIN/eslint" --config tools/lint/eslint.config.js --max-warnings 0 "${scripts[@]}"; then
  echo "check-format: the linter reported errors (above)" >&2
  failed=1
fi

if [ "$failed" -eq 0 ]; then echo "check-format: all formatted, no lint errors"; fi
exit "$failed"
