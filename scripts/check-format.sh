#!/usr/bin/env bash
# Fails when a tracked C++ source differs from what clang-format makes of it under the
# repository's .clang-format. Code that is not ours (folders named third_party) is left as it came.
# The version is pinned (scripts/setup.sh installs it): another version formats differently.
#   scripts/check-format.sh          check, listing every file that would change
#   scripts/check-format.sh --fix    format those files in place
set -euo pipefail
cd "$(dirname "$0")/.."

formatter="${CLANG_FORMAT:-clang-format-14}"
if ! command -v "$formatter" >/dev/null; then
    echo "check-format.sh: $formatter not found (scripts/setup.sh installs it)" >&2
    exit 2
fi

mapfile -t files < <(git ls-files -- '*.h' '*.hpp' '*.cpp' '*.cc' '*.c' | grep -vE '(^|/)third_party/' || true)
if ((${#files[@]} == 0)); then
    echo "check-format.sh: no C++ sources found" >&2
    exit 2
fi

if [[ "${1:-}" == "--fix" ]]; then
    "$formatter" -i --style=file "${files[@]}"
    exit 0
fi

# One run over every file: each violation is reported as "file:line:column: error: ...".
status=0
report="$("$formatter" --dry-run --Werror --style=file "${files[@]}" 2>&1)" || status=$?
mapfile -t unformatted < <(grep -oE '^[^ :]+:[0-9]+:[0-9]+: error' <<<"$report" | cut -d: -f1 | sort -u || true)
if ((status != 0 && ${#unformatted[@]} == 0)); then
    echo "$report" >&2
    echo "check-format.sh: $formatter failed" >&2
    exit 2
fi

if ((${#unformatted[@]})); then
    printf '%s\n' "${unformatted[@]}" >&2
    echo "check-format.sh: ${#unformatted[@]} of ${#files[@]} files differ from $formatter's format;" \
         "scripts/check-format.sh --fix formats them" >&2
    exit 1
fi
echo "check-format.sh: ${#files[@]} files formatted"
