# The files the formatters and the linter own, one name a line, for scripts/format.sh and
# scripts/check-format.sh (sourced from the tree's root). New files count before `git add`.
# The page's markup (frontend/launcher.html) is left as written.

tracked() {
  git ls-files --cached --others --exclude-standard -- "$@" | sort -u | while IFS= read -r f; do
    if [ -f "$f" ]; then printf '%s\n' "$f"; fi
  done
}

# The project's own C++: no generated or vendored sources live in the tree.
cpp_files() {
  tracked 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' 'bench/*.h'
}

# The page's scripts, the shell's script interface, the node tests and the linter's own config.
js_files() {
  tracked 'frontend/*.js' 'src/app/resources/*.js' 'tests/page/*.js' 'tests/shell/*.js' 'tools/lint/*.js'
}

css_files() {
  tracked 'frontend/*.css'
}

LINT_BIN=tools/lint/node_modules/.bin
CLANG_FORMAT=${CLANG_FORMAT:-clang-format}

need_tools() {
  if ! command -v "$CLANG_FORMAT" >/dev/null 2>&1 || [ ! -x "$LINT_BIN/prettier" ] || [ ! -x "$LINT_BIN/eslint" ]; then
    echo "format: clang-format or the npm tools in tools/lint are missing; run scripts/setup.sh" >&2
    exit 2
  fi
}
