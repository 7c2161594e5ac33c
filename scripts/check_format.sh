#!/usr/bin/env bash
# Fails, listing them, when tracked C++ files of the source folders differ from what
# clang-format 14 makes of them with .clang-format. Other versions format some constructs
# differently, so only 14 is accepted. With file arguments, checks just those files.
set -euo pipefail
cd "$(dirname "$0")/.."

FOLDERS=(src base qel_markdown qel_math_formula qel_mermaid tests bench fuzz)

format=""
for candidate in clang-format-14 clang-format; do
  if command -v "$candidate" >/dev/null 2>&1 && "$candidate" --version | grep -q "version 14\."; then
    format=$candidate
    break
  fi
done
if [ -z "$format" ]; then
  echo "check_format: clang-format 14 is needed (scripts/install.sh installs it)" >&2
  exit 2
fi

if [ $# -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(git ls-files -- "${FOLDERS[@]/%//*.cpp}" "${FOLDERS[@]/%//*.h}")
fi

unformatted=()
for f in "${files[@]}"; do
  if ! "$format" --style=file "$f" | cmp -s - "$f"; then
    unformatted+=("$f")
  fi
done

if [ ${#unformatted[@]} -gt 0 ]; then
  echo "Not formatted as .clang-format says (fix with: $format -i <file>):" >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  exit 1
fi
echo "check_format: ${#files[@]} files formatted"
