#!/usr/bin/env bash
# Fails when a source file includes from a layer above its own. The layers, from the bottom up:
# platform, base, plugins, core, console, controller, app, ui; a file may include from its own
# layer and the ones below it, by the folder that starts the include's path. Tests, benchmarks
# and the test plugins stand above every layer and are not checked; so does the program's entry
# point, app/main, which starts the application object from the top layer.
set -euo pipefail
cd "$(dirname "$0")/.."

layers=(platform base plugins core console controller app ui)
declare -A rank
for i in "${!layers[@]}"; do rank[${layers[$i]}]=$i; done

failed=0
for layer in "${layers[@]}"; do
    [[ -d "$layer" ]] || continue
    while IFS= read -r file; do
        while IFS=: read -r line target; do
            if [[ ! -v "rank[$target]" ]]; then
                echo "$file:$line: $layer/ includes from $target/, which is not a layer" >&2
                failed=1
            elif ((rank[$target] > rank[$layer])); then
                echo "$file:$line: $layer/ includes from $target/, a layer above it" >&2
                failed=1
            fi
        done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^/"]+/' "$file" \
                     | sed -E 's@^([0-9]+):[[:space:]]*#[[:space:]]*include[[:space:]]*"([^/"]+)/.*@\1:\2@')
    done < <(git ls-files --cached --others --exclude-standard -- "$layer" | grep -E '\.(h|hpp|cpp|cc)$' | grep -v '^app/main/')
done

if ((failed)); then
    echo "check-layers.sh: includes reach up the layers (bottom up: ${layers[*]})" >&2
    exit 1
fi
echo "check-layers.sh: every include stays in its layer or below"
