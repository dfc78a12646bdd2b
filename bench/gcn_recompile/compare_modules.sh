#!/bin/sh
# Compares the SPIR-V modules of two builds of gcn_recompile_bench byte for
# byte (the corpus and generated programs, on fresh and on reused pools) and
# validates the second build's modules:
#   bench/gcn_recompile/compare_modules.sh BEFORE_BENCH AFTER_BENCH
set -eu
before=$(mktemp -d)
after=$(mktemp -d)
trap 'rm -rf "$before" "$after"' EXIT
"$1" --write_modules="$before"
"$2" --write_modules="$after"
diff -r "$before" "$after"
for module in "$after"/*.spv; do
    spirv-val --target-env vulkan1.3 "$module"
done
echo "$(ls "$after" | wc -l) modules the same, all valid"
