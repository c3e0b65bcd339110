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

# Audex MPEG audio decoding vs mpg123 and ffmpeg's decoder on the same
# 10-minute files (layer II 48 kHz stereo 256 kbit/s; layer III 44.1 kHz
# stereo 192 kbit/s).
# CPU seconds (user + system), best of three: the machine is shared.
bench_audex() {
    cmake --build "$build" --target audex_bench >/dev/null
    local seconds=${AUDEX_SECONDS:-600} layer2=$work/audex_l2_48k_256k.mp2 layer3=$work/audex_l3_44k_192k.mp3
    local source="aevalsrc='0.4*sin(2*PI*440*t)+0.1*(random(0)-0.5)|0.3*sin(2*PI*1000*t)+0.1*(random(1)-0.5)'"
    [[ -s $layer2 ]] || ffmpeg -v error -y -f lavfi -i "$source:s=48000:d=$seconds" -c:a mp2 -b:a 256k "$layer2"
    [[ -s $layer3 ]] || ffmpeg -v error -y -f lavfi -i "$source:s=44100:d=$seconds" -c:a libmp3lame -b:a 192k "$layer3"
    audex_cpu_seconds() { # COMMAND... -> best user+system seconds of three runs
        local run times=$work/audex_time.txt
        for run in 1 2 3; do
            /usr/bin/time -f '%U %S' -o "$times" -a "$@" >/dev/null 2>&1
        done
        awk 'NR == 1 || $1 + $2 < best { best = $1 + $2 } END { print best }' "$times"
        rm -f "$times"
    }
    local ours mpg ff
    ours=$("$build"/bin/audex_bench "$layer2" 3 | awk '{print $1}')
    mpg=$(audex_cpu_seconds mpg123 -q -s "$layer2")
    ff=$(audex_cpu_seconds ffmpeg -v quiet -threads 1 -i "$layer2" -f s16le -y /dev/null)
    printf 'audex: layer II %s s audio: ours %.3f s, mpg123 %.3f s (ratio %.2f), ffmpeg %.3f s (ratio %.2f)\n' \
        "$seconds" "$ours" "$mpg" "$(echo "$ours / $mpg" | bc -l)" "$ff" "$(echo "$ours / $ff" | bc -l)"
    ours=$("$build"/bin/audex_bench "$layer3" 3 | awk '{print $1}')
    mpg=$(audex_cpu_seconds mpg123 -q -s "$layer3")
    ff=$(audex_cpu_seconds ffmpeg -v quiet -threads 1 -i "$layer3" -f s16le -y /dev/null)
    printf 'audex: layer III %s s audio: ours %.3f s, mpg123 %.3f s (ratio %.2f), ffmpeg %.3f s (ratio %.2f)\n' \
        "$seconds" "$ours" "$mpg" "$(echo "$ours / $mpg" | bc -l)" "$ff" "$(echo "$ours / $ff" | bc -l)"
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

# Live packet path with pacing off (TsDataHandler: packet callback, continuity
# analyzer, section filters; the file read in blocks of 512 packets) vs
# `ffmpeg -c copy` remuxing the same file to /dev/null. Goal: ours at most
# 1/20 of ffmpeg's time.
bench_stream_source() {
    cmake --build "$build" --target stream_source_bench >/dev/null
    local file peer report pass bytes
    file=$(multiplex)
    echo "stream_source: $(du -h "$file" | cut -f1) multiplex $file"
    cat "$file" >/dev/null # both read from the page cache
    report=$("$build"/bin/stream_source_bench "$file")
    echo "$report" | sed 's/^/stream_source:   /'
    pass=$(echo "$report" | awk '/^in memory/ {print $6}')
    bytes=$(stat -c %s "$file")
    peer=$(seconds_of ffmpeg -v error -i "$file" -map 0 -c copy -f mpegts -y /dev/null)
    printf 'stream_source: ffmpeg %.3f s (%.0f MB/s); TsDataHandler %.3f s (%.0f MB/s), %.1f times faster\n' \
        "$peer" "$(echo "$bytes / $peer / 1000000" | bc -l)" "$pass" "$(echo "$bytes / $pass / 1000000" | bc -l)" \
        "$(echo "$peer / $pass" | bc -l)"
}

# Kernel live path: the whole multiplex through NxDvrSendRawTS into TSP
# blocks of the busiest service and their distribution (viewer sink,
# teletext host, subtitle intake), on one core, vs ffmpeg copying that
# service's streams into a transport stream. CPU seconds, best of three.
bench_kernel() {
    cmake --build "$build" --target kernel_bench >/dev/null
    local file passes=${KERNEL_PASSES:-20} seconds packets blocks rate mpps service ours peer run times=$work/kernel_time.txt
    file=$(multiplex)
    local what=("whole multiplex" "service packets only") line=0 sid=0
    while read -r seconds packets blocks rate mpps service; do
        printf 'kernel: %s passes, %s of %s: %.0f packets in %.3f s = %.1f M packets/s, %.0f MB/s of TS, %s blocks\n' \
            "$passes" "${what[$line]}" "$(du -h "$file" | cut -f1)" "$packets" "$seconds" "$mpps" "$rate" "$blocks"
        line=$((line + 1))
        sid=$service
    done < <(taskset -c 0 "$build"/bin/kernel_bench "$file" "$passes")
    # One pass of the whole multiplex: our in-process time (file already in
    # memory) against ffmpeg's CPU time for reading and copying the service.
    ours=$(taskset -c 0 "$build"/bin/kernel_bench "$file" 1 | head -n 1 | cut -d' ' -f1)
    rm -f "$times"
    for run in 1 2 3; do
        /usr/bin/time -f '%U %S' -o "$times" -a ffmpeg -v quiet -threads 1 -i "$file" -map "0:p:$sid" -c copy \
            -f mpegts -y /dev/null >/dev/null 2>&1
    done
    peer=$(awk 'NR == 1 || $1 + $2 < best { best = $1 + $2 } END { print best }' "$times")
    rm -f "$times"
    printf 'kernel: one pass: ours %.3f s (in memory), ffmpeg -c copy of service %s %.3f s CPU, ratio %.3f\n' \
        "$ours" "$sid" "$peer" "$(echo "$ours / $peer" | bc -l)"
}

# Teletext intake and page building (Texvale) vs libzvbi's decoder on the
# teletext of the generator's first service (German subset, TOP tables):
# every packet fed, then every received page built once; CPU seconds.
bench_teletext() {
    cmake --build "$build" --target teletext_bench tsgen >/dev/null
    local file=$work/teletext_${TELETEXT_SECONDS:-60}s.ts
    [[ -s $file ]] || "$build"/bin/tsgen --out "$file" --duration "${TELETEXT_SECONDS:-60}" >/dev/null
    "$build"/bin/teletext_bench "$file" "${TELETEXT_PASSES:-10}" | sed 's/^/teletext: /'
}

benchmarks=("$@")
[[ ${#benchmarks[@]} -gt 0 ]] || benchmarks=(psi tsp audex stream_source kernel teletext)
for name in "${benchmarks[@]}"; do
    "bench_$name"
done
