#!/usr/bin/env bash
# Benchmarks of Telvana's hot paths against peer programs on the same input,
# in the same run; prints each ratio (ours / peer: below 1 means we are
# faster). Run by hand; record the figures in docs/performance.md.
#
#   bench/run.sh            every benchmark
#   bench/run.sh psi        only the named ones
#
# BUILD (default build/) is the build folder used; WORK (default a temporary
# folder) receives the generated input.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
work=${WORK:-$(mktemp -d)}
mkdir -p "$work"

seconds_of() { # COMMAND... -> wall-clock seconds on stdout
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null
    end=$(date +%s.%N)
    echo "$end - $start" | bc -l
}

# A ~30 Mbit/s multiplex of the test network, generated once per run.
multiplex() {
    local file=$work/psi_30mbit.ts
    if [[ ! -s $file ]]; then
        cmake --build "$build" --target tsgen >/dev/null
        "$build"/bin/tsgen --out "$file" --duration "${PSI_SECONDS:-60}" --bitrate 30000000 \
            --video-bitrate 6000000 >/dev/null
    fi
    echo "$file"
}

# Section filters + PSI parser (scan pass, then live pass) vs ffprobe's
# program and stream probe of the same file.
bench_psi() {
    cmake --build "$build" --target psi_parser_bench >/dev/null
    local file ours peer
    file=$(multiplex)
    echo "psi: $(du -h "$file" | cut -f1) multiplex $file"
    "$build"/bin/psi_parser_bench "$file" | sed 's/^/psi:   /'
    ours=$(seconds_of "$build"/bin/psi_parser_bench "$file")
    peer=$(seconds_of ffprobe -v quiet -show_programs -show_streams "$file")
    printf 'psi: ours %.3f s, ffprobe %.3f s, ratio %.3f\n' "$ours" "$peer" "$(echo "$ours / $peer" | bc -l)"
}

# TSP block writes and reads (one 12220-byte block per call, as the recorder
# and players do) vs dd with the same block size on the same file size; then
# time seeks in a 4 GiB ring (headers only, payload sparse).
bench_tsp() {
    cmake --build "$build" --target tsp_bench >/dev/null
    local file=$work/tsp_bench.TSP megabytes=${TSP_MB:-1000} ours peer count
    read -r ours count < <("$build"/bin/tsp_bench write "$file" "$megabytes")
    rm -f "$file"
    peer=$(seconds_of dd if=/dev/zero of="$file" bs=12220 count="$count" conv=fdatasync status=none)
    printf 'tsp: write %s blocks: ours %.3f s, dd %.3f s, ratio %.3f\n' "$count" "$ours" "$peer" "$(echo "$ours / $peer" | bc -l)"
    "$build"/bin/tsp_bench write "$file" "$megabytes" >/dev/null
    read -r ours count < <("$build"/bin/tsp_bench read "$file")
    peer=$(seconds_of dd if="$file" of=/dev/null bs=12220 status=none)
    printf 'tsp: read %s blocks (page cache): ours %.3f s, dd %.3f s, ratio %.3f\n' "$count" "$ours" "$peer" "$(echo "$ours / $peer" | bc -l)"
    rm -f "$file"
    "$build"/bin/tsp_bench seek "$file" | sed 's/^/tsp:   /'
    rm -f "$file"
}

benchmarks=("$@")
[[ ${#benchmarks[@]} -gt 0 ]] || benchmarks=(psi tsp)
for name in "${benchmarks[@]}"; do
    "bench_$name"
done
