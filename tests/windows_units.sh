#!/usr/bin/env bash
# Compiles every Windows unit (*_win.cpp known to git) with mingw-w64, syntax only, so the
# Windows code cannot rot unseen on the Linux machines we build on. Units that need a header
# mingw-w64 lacks are listed in SKIPPED, with the reason (and in the README).
# Usage: windows_units.sh COMPILER (run from the repository root)
set -euo pipefail
compiler="$1"

# unit -> reason it cannot be checked here
declare -A SKIPPED=()

failed=0
checked=0
while IFS= read -r unit; do
  if [ -n "${SKIPPED[$unit]:-}" ]; then
    echo "skipped $unit: ${SKIPPED[$unit]}"
    continue
  fi
  checked=$((checked + 1))
  if ! "$compiler" -std=c++20 -fsyntax-only -Wall -Wextra -Werror -Isrc "$unit"; then
    echo "FAILED: $unit"
    failed=1
  fi
done < <(git ls-files '*_win.cpp')
echo "$checked Windows unit(s) checked"
exit "$failed"
