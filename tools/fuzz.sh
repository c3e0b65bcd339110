#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz/ and runs one of them
# (or all) for a number of seconds on its corpus.
#
#   tools/fuzz.sh NAME SECONDS     e.g. tools/fuzz.sh ts_header_fuzz 60
#   tools/fuzz.sh all SECONDS
#
# Fuzz sources live in <subsystem>/fuzz/NAME.cpp; their seed inputs in
# <subsystem>/fuzz/corpus/NAME/. New inputs found are kept in
# build-fuzz/corpus/NAME/, crashes in build-fuzz/crashes/.
set -euo pipefail
cd "$(dirname "$0")/.."
name=${1:?usage: tools/fuzz.sh NAME|all SECONDS}
seconds=${2:?usage: tools/fuzz.sh NAME|all SECONDS}

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTELVANA_FUZZ=ON >/dev/null
if [[ "$name" == all ]]; then
    mapfile -t targets < <(find . -path './build*' -prune -o -path '*/fuzz/*_fuzz.cpp' -printf '%f\n' | sed 's/\.cpp$//' | sort)
else
    targets=("$name")
fi
# Only the fuzz programs and what they link: the rest of the tree is not
# needed in this build.
cmake --build build-fuzz -j "$(nproc)" --target "${targets[@]}"

mkdir -p build-fuzz/crashes
for target in "${targets[@]}"; do
    seeds=$(find . -path ./build\* -prune -o -type d -path "*/fuzz/corpus/$target" -print | head -n 1)
    work="build-fuzz/corpus/$target"
    mkdir -p "$work"
    echo "fuzz: $target for ${seconds}s"
    build-fuzz/bin/fuzz/"$target" -max_total_time="$seconds" -print_final_stats=0 \
        -artifact_prefix=build-fuzz/crashes/"$target"- "$work" ${seeds:+"$seeds"} 2>build-fuzz/"$target".log \
        || { tail -n 40 build-fuzz/"$target".log; echo "fuzz: $target FAILED"; exit 1; }
done
echo "fuzz: ${#targets[@]} targets ran clean"
