#!/usr/bin/env bash
# Formats every C++ file of the tree in place with clang-format-14 and the root .clang-format
# (`make format`), or, with --check, changes nothing and fails naming each file that is not
# formatted (`make test` runs the check first).
# The files are those git knows of, committed or not yet added (ignored ones, such as the build
# directories, left out): headers, sources and the two templates CMake fills in.
# Usage: scripts/format.sh [--check]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
check=no
case "${1:-}" in
  "") ;;
  --check) check=yes ;;
  *) echo "usage: scripts/format.sh [--check]" >&2; exit 2 ;;
esac
# One version for everyone: another release lays the same code out differently.
formatter=clang-format-14
command -v "$formatter" >/dev/null ||
  { echo "format.sh: $formatter is missing (make deps installs it)" >&2; exit 2; }
git rev-parse --is-inside-work-tree >/dev/null 2>&1 ||
  { echo "format.sh: $root is not a git checkout: the files to format are the ones git knows" >&2
    exit 2; }

files=()
while IFS= read -r -d '' file; do
  [ -f "$file" ] && files+=("$file")
done < <(git ls-files -z --cached --others --exclude-standard -- \
           '*.h' '*.cpp' '*.h.in' '*.cpp.in' | sort -zu)

if [ "$check" = no ]; then
  [ ${#files[@]} -eq 0 ] || "$formatter" -i --style=file "${files[@]}"
  exit 0
fi

unformatted=()
for file in "${files[@]}"; do
  "$formatter" --style=file "$file" | cmp -s - "$file" || unformatted+=("$file")
done
[ ${#unformatted[@]} -eq 0 ] && exit 0
{
  echo "These files are not formatted as .clang-format asks:"
  printf '  %s\n' "${unformatted[@]}"
  echo "Run \`make format\` (scripts/format.sh) to format them, then review and commit the change."
} >&2
exit 1
