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

# Recorder: the whole ~30 Mbit/s multiplex through NxDvrSendRawTS while its
# busiest service is recorded to TSP, TS and elementary streams at once;
# CPU seconds as a share of the broadcast's duration on one core (goal:
# below 1 %), against ffmpeg's CPU time for copying the same input to a .ts
# file. Then the latency of NxDvrPlaySeekAbs in a 4 GiB recording.
bench_recorder() {
    cmake --build "$build" --target recorder_bench >/dev/null
    local file out=$work/recorder_out ours broadcast share bytes sid peer run times=$work/recorder_time.txt
    file=$(multiplex)
    cat "$file" >/dev/null # both read from the page cache
    rm -rf "$out"
    read -r ours broadcast share bytes sid < <(taskset -c 0 "$build"/bin/recorder_bench record "$file" "$out")
    rm -rf "$out"
    rm -f "$times"
    for run in 1 2 3; do
        /usr/bin/time -f '%U %S' -o "$times" -a ffmpeg -v quiet -threads 1 -i "$file" -map 0 -c copy \
            -f mpegts -y "$work/recorder_peer.ts" >/dev/null 2>&1
    done
    peer=$(awk 'NR == 1 || $1 + $2 < best { best = $1 + $2 } END { print best }' "$times")
    rm -f "$times" "$work/recorder_peer.ts"
    printf 'recorder: %.1f s of broadcast, service %s to TSP+TS+ES (%s bytes): ours %.3f s CPU = %.3f %% of one core\n' \
        "$broadcast" "$sid" "$bytes" "$ours" "$(echo "$share * 100" | bc -l)"
    printf 'recorder: ffmpeg -c copy to .ts %.3f s CPU, ratio %.3f\n' "$peer" "$(echo "$ours / $peer" | bc -l)"
    "$build"/bin/recorder_bench seek "$out" | tail -n 1 |
        awk '{ printf "recorder: NxDvrPlaySeekAbs in a 4 GiB recording: median %s us, max %s us\n", $1, $2 }'
    rm -rf "$out"
}

# MPEG export: a recording of the busiest service (made by recorder_bench
# from a generated multiplex) exported by `telvana-cli export` against ffmpeg
# copying the same recording's video and audio into a VOB program stream.
# CPU seconds (user + system), best of three, both from the page cache. Both
# programs also run on the recording's first 100 blocks, so the cost of
# starting each program can be set apart from its throughput. The three runs
# of each are printed too: the first writes a new file, the later ones
# replace it, and on a shared machine they can differ by half.
bench_export() {
    cmake --build "$build" --target recorder_bench telvana-cli tsgen >/dev/null
    local file out=$work/export_rec size small
    file=$work/export_${EXPORT_SECONDS:-180}s.ts
    [[ -s $file ]] || "$build"/bin/tsgen --out "$file" --duration "${EXPORT_SECONDS:-180}" --bitrate 30000000 \
        --video-bitrate 6000000 >/dev/null
    rm -rf "$out"
    "$build"/bin/recorder_bench record "$file" "$out" >/dev/null
    head -c $((12220 * 100)) "$out/Bench.TS" >"$out/Small.TS"
    cat "$out/Bench.TS" "$out/Small.TS" >/dev/null
    best_cpu() { # LABEL COMMAND... -> best user+system seconds of three runs (microsecond resolution);
        # every run's figure goes to stderr
        python3 -c 'import resource, subprocess, sys
runs = []
for run in range(3):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(sys.argv[2:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    runs.append(after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime)
sys.stderr.write("export: %s runs: %s s CPU\n" % (sys.argv[1], " ".join("%.3f" % r for r in runs)))
print("%.6f" % min(runs))' "$@"
    }
    local ours oursSmall peer peerSmall
    ours=$(best_cpu ours "$build"/bin/telvana-cli export "$out/Bench.TS" "$out/ours")
    oursSmall=$(best_cpu "ours, first 100 blocks" "$build"/bin/telvana-cli export "$out/Small.TS" "$out/ours-small")
    peer=$(best_cpu ffmpeg ffmpeg -v quiet -i "$out/Bench.TS" -map 0:v -map 0:a -c copy -f vob -y "$out/peer.vob")
    peerSmall=$(best_cpu "ffmpeg, first 100 blocks" ffmpeg -v quiet -i "$out/Small.TS" -map 0:v -map 0:a -c copy \
        -f vob -y "$out/peer-small.vob")
    size=$(stat -c %s "$out/Bench.TS")
    small=$(stat -c %s "$out/Small.TS")
    printf 'export: %s-byte recording: ours %.3f s CPU, ffmpeg -f vob %.3f s CPU: %.1f times faster\n' \
        "$size" "$ours" "$peer" "$(echo "$peer / $ours" | bc -l)"
    printf 'export: first 100 blocks: ours %.3f s, ffmpeg %.3f s; throughput without start-up: ours %.0f MB/s, ffmpeg %.0f MB/s: %.1f times faster\n' \
        "$oursSmall" "$peerSmall" "$(echo "($size - $small) / ($ours - $oursSmall) / 1000000" | bc -l)" \
        "$(echo "($size - $small) / ($peer - $peerSmall) / 1000000" | bc -l)" \
        "$(echo "($peer - $peerSmall) / ($ours - $oursSmall)" | bc -l)"
    rm -rf "$out"
}


# Programme guide: the EIT packets of a four-transponder network (every
# service with a seven-day schedule) through the stream source's section
# filter into its guide store, against libdvbpsi decoding the same packets;
# sections per CPU second, the ratio, and the store's memory.
bench_epg() {
    cmake --build "$build" --target epg_bench tsgen >/dev/null
    local folder=$work/epg_network
    if [[ ! -s $folder/TRP506000.TS ]]; then
        mkdir -p "$folder"
        "$build"/bin/tsgen --out "$folder" --frequencies 506000,514000,522000,530000 \
            --duration "${EPG_SECONDS:-12}" >/dev/null
    fi
    "$build"/bin/epg_bench --passes "${EPG_PASSES:-5}" "$folder"/TRP*.TS | sed 's/^/epg: /'
}

# Decoder filter playback of one 720x576 MPEG-2 + MP2 service (TSP blocks
# through Vidorra and Audex to YUY2 and PCM, paced in real time) vs ffmpeg
# decoding the same two streams of the same service to nothing; CPU seconds
# per second of media, and our overhead beyond decoding.
bench_decoder() {
    cmake --build "$build" --target decoder_bench tsgen >/dev/null
    local file=$work/decoder_${DECODER_SECONDS:-20}s.ts service=$work/decoder_service.ts times=$work/decoder_time.txt
    local media cpu pictures frames decoding peer ours_rate peer_rate run
    [[ -s $file ]] || "$build"/bin/tsgen --out "$file" --duration "${DECODER_SECONDS:-20}" --aspect 4:3 >/dev/null
    ffmpeg -v quiet -y -i "$file" -map 0:i:0x200 -map 0:i:0x201 -c copy -f mpegts "$service"
    read -r media cpu pictures frames decoding < <(taskset -c 0 "$build"/bin/decoder_bench "$file" 0x200 0x201)
    rm -f "$times"
    for run in 1 2 3; do
        /usr/bin/time -f '%U %S' -o "$times" -a taskset -c 0 ffmpeg -v quiet -threads 1 -i "$service" \
            -map 0:v:0 -map 0:a:0 -f null - >/dev/null 2>&1
    done
    peer=$(awk 'NR == 1 || $1 + $2 < best { best = $1 + $2 } END { print best }' "$times")
    rm -f "$times"
    ours_rate=$(echo "$cpu / $media" | bc -l)
    peer_rate=$(echo "$peer / $media" | bc -l)
    printf 'decoder: %s pictures, %s PCM frames in %.1f s of media: ours %.4f CPU s per s, ffmpeg %.4f, ratio %.3f (overhead %.1f %%)\n' \
        "$pictures" "$frames" "$media" "$ours_rate" "$peer_rate" "$(echo "$ours_rate / $peer_rate" | bc -l)" \
        "$(echo "($ours_rate / $peer_rate - 1) * 100" | bc -l)"
    printf 'decoder: Vidorra + Audex alone on the same streams %.3f CPU s; pipeline beyond them %.3f CPU s = %.1f %% of the decoding\n' \
        "$decoding" "$(echo "$cpu - $decoding" | bc -l)" "$(echo "($cpu - $decoding) / $decoding * 100" | bc -l)"
    # The same on the real broadcast capture, when it is there (a few seconds
    # only, so ffmpeg's start-up weighs in).
    local capture=../shared/fixtures/captures/mpeg2-mp2-service.ts
    [[ -s $capture ]] || return 0
    read -r media cpu pictures frames decoding < <(taskset -c 0 "$build"/bin/decoder_bench "$capture" 0x1000 0x1001)
    for run in 1 2 3; do
        /usr/bin/time -f '%U %S' -o "$times" -a taskset -c 0 ffmpeg -v quiet -threads 1 -i "$capture" \
            -map 0:v:0 -map 0:a:0 -f null - >/dev/null 2>&1
    done
    peer=$(awk 'NR == 1 || $1 + $2 < best { best = $1 + $2 } END { print best }' "$times")
    rm -f "$times"
    printf 'decoder: capture, %s pictures in %.1f s: ours %.3f CPU s, ffmpeg %.3f CPU s (with its start-up), ratio %.3f\n' \
        "$pictures" "$media" "$cpu" "$peer" "$(echo "$cpu / $peer" | bc -l)"
    printf 'decoder: capture, Vidorra + Audex alone %.3f CPU s; pipeline beyond them %.1f %%\n' \
        "$decoding" "$(echo "($cpu - $decoding) / $decoding * 100" | bc -l)"
}

# Video surface rendering (YUY2 to RGB, aspect fit into 1024 x 576 with an
# OSD laid over by its colour key) vs ffmpeg converting and scaling the same
# pictures (nearest, no overlay); AC-3 to IEC 61937 bursts vs ffmpeg -f spdif.
bench_output() {
    cmake --build "$build" --target output_bench >/dev/null
    local pictures=$work/output_720x576.yuy2 ac3=$work/output_10min.ac3 run times=$work/output_time.txt ours peer count
    [[ -s $pictures ]] || ffmpeg -v error -y -f lavfi -i testsrc2=s=720x576:r=25:d=${OUTPUT_SECONDS:-10} \
        -pix_fmt yuyv422 -f rawvideo "$pictures"
    [[ -s $ac3 ]] || ffmpeg -v error -y -f lavfi -i sine=frequency=1000:duration=600:sample_rate=48000 \
        -ac 2 -c:a ac3 -b:a 384k -f ac3 "$ac3"
    best_cpu() { awk 'NR == 1 || $1 + $2 < best { best = $1 + $2 } END { print best }' "$times"; }
    rm -f "$times"
    for run in 1 2 3; do
        /usr/bin/time -f '%U %S' -o "$times" -a "$build"/bin/output_bench render "$pictures" 720 576 1024 576 >/dev/null
    done
    ours=$(best_cpu)
    count=$("$build"/bin/output_bench render "$pictures" 720 576 1024 576 | cut -d' ' -f2)
    rm -f "$times"
    for run in 1 2 3; do
        /usr/bin/time -f '%U %S' -o "$times" -a ffmpeg -v quiet -threads 1 -f rawvideo -pix_fmt yuyv422 -s 720x576 \
            -i "$pictures" -vf scale=1024:576:flags=neighbor -sws_flags neighbor -pix_fmt bgra -f null - >/dev/null 2>&1
    done
    peer=$(best_cpu)
    printf 'output: render %s pictures 720x576 -> 1024x576 + OSD: ours %.3f s CPU (%.0f pictures/s), ffmpeg %.3f s, ratio %.3f\n' \
        "$count" "$ours" "$(echo "$count / $ours" | bc -l)" "$peer" "$(echo "$ours / $peer" | bc -l)"
    rm -f "$times"
    for run in 1 2 3; do
        /usr/bin/time -f '%U %S' -o "$times" -a "$build"/bin/output_bench spdif "$ac3" >/dev/null
    done
    ours=$(best_cpu)
    count=$("$build"/bin/output_bench spdif "$ac3" | cut -d' ' -f2)
    rm -f "$times"
    for run in 1 2 3; do
        /usr/bin/time -f '%U %S' -o "$times" -a ffmpeg -v quiet -i "$ac3" -c copy -f spdif -y /dev/null >/dev/null 2>&1
    done
    peer=$(best_cpu)
    printf 'output: %s AC-3 frames to IEC 61937: ours %.3f s CPU, ffmpeg -f spdif %.3f s, ratio %.3f\n' \
        "$count" "$ours" "$peer" "$(echo "$ours / $peer" | bc -l)"
    rm -f "$times"
}

# Telvana on Xvfb with the demo transponders: start-up to the first picture
# and zap key to the first new picture, vs ffmpeg's cold start on the same
# transponder at its live rate (bench/telvana_bench.sh).
bench_telvana() {
    BUILD="$build" WORK="$work" bench/telvana_bench.sh
}

benchmarks=("$@")
[[ ${#benchmarks[@]} -gt 0 ]] || benchmarks=(psi tsp audex stream_source kernel teletext recorder export epg decoder output telvana)
for name in "${benchmarks[@]}"; do
    "bench_$name"
done
