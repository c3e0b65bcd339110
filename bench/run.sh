#!/usr/bin/env bash
# Benchmarks of Telvana's hot paths against peer programs on the same input,
# in the same run; prints each ratio (ours / peer: below 1 means we are
# faster). Run by hand; record the figures in docs/performance.md with the
# command and variables that produced them.
#
#   bench/run.sh            every benchmark
#   bench/run.sh psi        only the named ones
#
# BUILD (default build/) is the build folder used; WORK (default a temporary
# folder) receives the generated input; CAPTURES (../shared/fixtures/captures)
# holds the real broadcast captures; BENCH_RUNS (3) runs of each process,
# of which the best counts. Each benchmark's own variables are named in its
# comment.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
work=${WORK:-$(mktemp -d)}
mkdir -p "$work"

runs=${BENCH_RUNS:-3}

# Every comparison measures both programs the same way: each as a whole
# process (start-up, reading its input and writing its output included), CPU
# seconds (user + system of the process and its threads, from getrusage, to
# the microsecond), the best of $runs runs. The machine is shared, so CPU
# time, not wall time, and the best run, not the mean.
#
# best_of LABEL COMMAND... -> "best_cpu best_wall" (seconds) on stdout; every
# run's CPU figure goes to stderr under LABEL. The command's output is
# discarded (/dev/null), as the peers' is.
best_of() {
    python3 -c 'import resource, subprocess, sys, time
cpus, walls = [], []
for run in range(int(sys.argv[1])):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    done = subprocess.run(sys.argv[3:], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    walls.append(time.monotonic() - start)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpus.append(after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime)
    if done.returncode != 0:
        sys.exit("%s: %s failed (exit status %d)" % (sys.argv[2], " ".join(sys.argv[3:]), done.returncode))
sys.stderr.write("%s runs: %s s CPU\n" % (sys.argv[2], " ".join("%.3f" % c for c in cpus)))
print("%.6f %.6f" % (min(cpus), min(walls)))' "$runs" "$@"
}

# compare_cpu NAME PEER WHOLE SMALL SMALL_DESCRIPTION -- OURS_COMMAND... -- PEER_COMMAND...
# Runs both commands, each a whole process, with best_of on WHOLE and on
# SMALL (a minimal input of the same kind, whose cost is mostly the program's
# start-up); "{}" in a command stands for the input file. Prints for both the
# whole process's CPU, the start-up, and the whole minus the start-up, each
# with the ratio ours / peer (below 1: we use less CPU). Leaves the figures in
# the globals ours_cpu, peer_cpu, ours_net and peer_net.
compare_cpu() {
    local name=$1 peer=$2 whole=$3 small=$4 small_description=$5 ours_small peer_small
    shift 5
    local -a ours_command=() peer_command=()
    [[ $1 == -- ]] && shift
    while [[ $# -gt 0 && $1 != -- ]]; do ours_command+=("$1"); shift; done
    shift
    peer_command=("$@")
    read -r ours_cpu _ < <(best_of "$name: ours" "${ours_command[@]//\{\}/$whole}")
    read -r peer_cpu _ < <(best_of "$name: $peer" "${peer_command[@]//\{\}/$whole}")
    read -r ours_small _ < <(best_of "$name: ours, start-up" "${ours_command[@]//\{\}/$small}")
    read -r peer_small _ < <(best_of "$name: $peer, start-up" "${peer_command[@]//\{\}/$small}")
    [[ -n $ours_cpu && -n $peer_cpu && -n $ours_small && -n $peer_small ]] || { echo "$name: a run failed"; return 1; }
    ours_net=$(echo "$ours_cpu - $ours_small" | bc -l)
    peer_net=$(echo "$peer_cpu - $peer_small" | bc -l)
    printf '%s: whole processes, CPU best of %s: ours %.3f s, %s %.3f s, ratio %.3f\n' \
        "$name" "$runs" "$ours_cpu" "$peer" "$peer_cpu" "$(ratio "$ours_cpu" "$peer_cpu")"
    printf '%s: start-up (%s): ours %.3f s, %s %.3f s\n' "$name" "$small_description" "$ours_small" "$peer" "$peer_small"
    printf '%s: without start-up (whole minus start-up): ours %.3f s, %s %.3f s, ratio %.3f\n' \
        "$name" "$ours_net" "$peer" "$peer_net" "$(ratio "$ours_net" "$peer_net")"
}

ratio() { # A B -> A / B, or "nan" when B is not above zero
    if (($(echo "$2 > 0" | bc -l))); then echo "$1 / $2" | bc -l; else echo nan; fi
}

# A ~30 Mbit/s multiplex of the test network, generated once per run.
multiplex() {
    local file=$work/psi_30mbit_${PSI_SECONDS:-60}s.ts
    if [[ ! -s $file ]]; then
        cmake --build "$build" --target tsgen >/dev/null
        "$build"/bin/tsgen --out "$file" --duration "${PSI_SECONDS:-60}" --bitrate 30000000 \
            --video-bitrate 6000000 >/dev/null
    fi
    echo "$file"
}

# The multiplex's first 4 MB (whole packets): the minimal input from which the
# benchmarks on the multiplex take each program's start-up. Smaller cuts may
# miss a stream's first audio frame, and ffmpeg refuses to copy a stream
# whose sample rate it has not seen.
multiplex_start() {
    local file small
    file=$(multiplex)
    small=${file%.ts}_4MB.ts
    [[ -s $small ]] || head -c $((188 * 22310)) "$file" >"$small"
    echo "$small"
}

# Section filters + PSI parser vs ffprobe's program and stream probe, both
# whole processes reading the same whole multiplex once from the page cache:
# ours passes every packet through the section filters and the parser in scan
# mode (PAT, every PMT, SDT, NIT: `psi_parser_bench FILE --scan-only`);
# ffprobe, its probe widened to the whole file (-probesize FILE_SIZE
# -analyzeduration 10^12; by default it stops after about 20 MB), demultiplexes
# every packet, parses the same tables and decodes the streams' first frames
# for their parameters. Start-up from the first 4 MB. Then the rates of our
# scan and live passes in one process, for reference.
bench_psi() {
    cmake --build "$build" --target psi_parser_bench >/dev/null
    local file small size
    file=$(multiplex)
    size=$(stat -c %s "$file")
    small=$(multiplex_start)
    echo "psi: $(du -h "$file" | cut -f1) multiplex $file"
    cat "$file" >/dev/null # both read from the page cache
    compare_cpu psi ffprobe "$file" "$small" "first 4 MB" \
        -- "$build"/bin/psi_parser_bench {} --scan-only \
        -- ffprobe -v quiet -probesize "$size" -analyzeduration 1000000000000 -show_programs -show_streams {}
    "$build"/bin/psi_parser_bench "$file" | sed 's/^/psi: in-process, wall: /'
}

# Audex MPEG audio decoding vs mpg123 and ffmpeg's decoder on the same
# 10-minute files (layer II 48 kHz stereo 256 kbit/s; layer III 44.1 kHz
# stereo 192 kbit/s). All three are whole processes that read the file and
# write 16-bit PCM to /dev/null: ours `telvana-cli mpa-decode IN /dev/null`
# (64 KiB reads, a WAV header and the PCM), mpg123 -s to stdout, ffmpeg
# -f s16le; start-up from the file's first 64 KiB. Then Audex alone in a warm
# process (file in memory, no output) for reference, without a peer.
bench_audex() {
    cmake --build "$build" --target audex_bench telvana-cli >/dev/null
    local seconds=${AUDEX_SECONDS:-600} layer file small
    local source="aevalsrc='0.4*sin(2*PI*440*t)+0.1*(random(0)-0.5)|0.3*sin(2*PI*1000*t)+0.1*(random(1)-0.5)'"
    local layer2=$work/audex_l2_48k_256k_${seconds}s.mp2 layer3=$work/audex_l3_44k_192k_${seconds}s.mp3
    [[ -s $layer2 ]] || ffmpeg -v error -y -f lavfi -i "$source:s=48000:d=$seconds" -c:a mp2 -b:a 256k "$layer2"
    [[ -s $layer3 ]] || ffmpeg -v error -y -f lavfi -i "$source:s=44100:d=$seconds" -c:a libmp3lame -b:a 192k "$layer3"
    for layer in II III; do
        file=$layer2
        [[ $layer == II ]] || file=$layer3
        small=${file%.*}_64k.${file##*.}
        head -c 65536 "$file" >"$small"
        echo "audex: layer $layer, $seconds s of audio, $(stat -c %s "$file") bytes"
        compare_cpu "audex: layer $layer vs mpg123" mpg123 "$file" "$small" "first 64 KiB" \
            -- "$build"/bin/telvana-cli mpa-decode {} /dev/null -- mpg123 -q -s {}
        compare_cpu "audex: layer $layer vs ffmpeg" ffmpeg "$file" "$small" "first 64 KiB" \
            -- "$build"/bin/telvana-cli mpa-decode {} /dev/null -- ffmpeg -v quiet -threads 1 -i {} -f s16le -y /dev/null
        echo "audex: layer $layer, Audex alone in memory, no output, best of 3: $("$build"/bin/audex_bench "$file" 3)"
    done
}

# TSP block writes and reads (one 12220-byte block per call, as the recorder
# and players do) vs dd with the same block size on the same file size, both
# whole processes, best of $runs: writes end with fdatasync on both sides, so
# wall time (disk-bound) is printed besides CPU; reads come from the page
# cache. Then time seeks in a 4 GiB ring (headers only, payload sparse).
bench_tsp() {
    cmake --build "$build" --target tsp_bench >/dev/null
    local file=$work/tsp_bench.TSP megabytes=${TSP_MB:-1000} count ours_wall peer_wall
    count=$(( megabytes * 1000000 / 12220 ))
    read -r ours_cpu ours_wall < <(best_of "tsp: write, ours" "$build"/bin/tsp_bench write "$file" "$megabytes")
    rm -f "$file"
    read -r peer_cpu peer_wall < <(best_of "tsp: write, dd" dd if=/dev/zero of="$file" bs=12220 count="$count" \
        conv=fdatasync status=none)
    printf 'tsp: write %s blocks with fdatasync, whole processes, best of %s: ours %.3f s CPU, %.3f s wall; dd %.3f s CPU, %.3f s wall; ratio CPU %.3f, wall %.3f\n' \
        "$count" "$runs" "$ours_cpu" "$ours_wall" "$peer_cpu" "$peer_wall" "$(ratio "$ours_cpu" "$peer_cpu")" \
        "$(ratio "$ours_wall" "$peer_wall")"
    rm -f "$file"
    "$build"/bin/tsp_bench write "$file" "$megabytes" >/dev/null
    cat "$file" >/dev/null # both read from the page cache
    read -r ours_cpu ours_wall < <(best_of "tsp: read, ours" "$build"/bin/tsp_bench read "$file")
    read -r peer_cpu peer_wall < <(best_of "tsp: read, dd" dd if="$file" of=/dev/null bs=12220 status=none)
    printf 'tsp: read %s blocks (page cache), whole processes, best of %s: ours %.3f s CPU, %.3f s wall; dd %.3f s CPU, %.3f s wall; ratio CPU %.3f, wall %.3f\n' \
        "$count" "$runs" "$ours_cpu" "$ours_wall" "$peer_cpu" "$peer_wall" "$(ratio "$ours_cpu" "$peer_cpu")" \
        "$(ratio "$ours_wall" "$peer_wall")"
    rm -f "$file"
    "$build"/bin/tsp_bench seek "$file" | sed 's/^/tsp:   /'
    rm -f "$file"
}

# Live packet path with pacing off (TsDataHandler: packet callback, continuity
# analyzer, section filters; the file read in blocks of 512 packets) vs
# `ffmpeg -c copy` remuxing the same file to /dev/null. Both whole processes
# reading the whole file once from the page cache: ours learns the first
# service's PAT and PMT from the first 4 MB (read twice) and then passes
# every packet of the file through the source tuned to it
# (`stream_source_bench --once`); ffmpeg probes the file, then demultiplexes
# every packet and writes all six services again as a transport stream.
# Start-up from the first 4 MB. Goal: ours at most 1/20 of ffmpeg's CPU.
# Then our in-memory pass alone (wall time, best of 3) for reference.
bench_stream_source() {
    cmake --build "$build" --target stream_source_bench >/dev/null
    local file small bytes
    file=$(multiplex)
    bytes=$(stat -c %s "$file")
    small=$(multiplex_start)
    echo "stream_source: $(du -h "$file" | cut -f1) multiplex $file"
    cat "$file" >/dev/null # both read from the page cache
    compare_cpu stream_source "ffmpeg -c copy" "$file" "$small" "first 4 MB" \
        -- "$build"/bin/stream_source_bench {} --once -- ffmpeg -v error -i {} -map 0 -c copy -f mpegts -y /dev/null
    printf 'stream_source: without start-up: ours %.0f MB/s, ffmpeg %.0f MB/s: %.1f times faster (goal 20)\n' \
        "$(echo "$bytes / $ours_net / 1000000" | bc -l)" "$(echo "$bytes / $peer_net / 1000000" | bc -l)" \
        "$(ratio "$peer_net" "$ours_net")"
    "$build"/bin/stream_source_bench "$file" | sed 's/^/stream_source: in-process, wall: /'
}

# Kernel live path: the whole multiplex through NxDvrSendRawTS (348 packets
# a call) into TSP blocks of the busiest service and their distribution
# (viewer sink, teletext host, subtitle intake), on one core, vs ffmpeg
# copying that service's streams into a transport stream. Both whole
# processes on one core reading the same file once: ours finds the service's
# PMT in the first 4 MB, then reads the file 348 packets at a time as a
# receiver delivers it and passes every packet through the kernel, which
# copies the service's packets into blocks and hands them on
# (`kernel_bench FILE 1 348 --multiplex-only`); ffmpeg probes the file,
# demultiplexes it and writes the service's streams (`-map 0:p:SID`) as a
# transport stream to /dev/null. Start-up from the first 4 MB. Then the
# in-process rates over KERNEL_PASSES passes from memory, for reference.
bench_kernel() {
    cmake --build "$build" --target kernel_bench >/dev/null
    local file small passes=${KERNEL_PASSES:-20} seconds packets blocks rate mpps service
    file=$(multiplex)
    small=$(multiplex_start)
    local what=("whole multiplex" "service packets only") line=0 sid=0
    while read -r seconds packets blocks rate mpps service; do
        printf 'kernel: in-process, wall: %s passes, %s of %s: %.0f packets in %.3f s = %.1f M packets/s, %.0f MB/s of TS, %s blocks\n' \
            "$passes" "${what[$line]}" "$(du -h "$file" | cut -f1)" "$packets" "$seconds" "$mpps" "$rate" "$blocks"
        line=$((line + 1))
        sid=$service
    done < <(taskset -c 0 "$build"/bin/kernel_bench "$file" "$passes")
    cat "$file" >/dev/null # both read from the page cache
    compare_cpu kernel "ffmpeg -c copy of service $sid" "$file" "$small" "first 4 MB" \
        -- taskset -c 0 "$build"/bin/kernel_bench {} 1 348 --multiplex-only \
        -- taskset -c 0 ffmpeg -v quiet -threads 1 -i {} -map "0:p:$sid" -c copy -f mpegts -y /dev/null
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
# busiest service is recorded to TSP, TS and elementary streams at once.
# First our CPU seconds while feeding (in-process, all threads) as a share of
# the broadcast's duration on one core (goal: below 1 %). Then both whole
# processes on one core: ours (`recorder_bench record FILE OUT --as-received`:
# finds the service's PMT in the first 4 MB, then reads the file 348 packets
# at a time and records as above, writing about 20 MB) against ffmpeg copying the
# same service (`-map 0:p:SID -c copy`) into a .ts file; both write to the
# page cache and neither syncs. Start-up from the first 4 MB. Then the
# latency of NxDvrPlaySeekAbs in a 4 GiB recording.
bench_recorder() {
    cmake --build "$build" --target recorder_bench >/dev/null
    local file small out=$work/recorder_out ours broadcast share bytes sid
    file=$(multiplex)
    small=$(multiplex_start)
    cat "$file" >/dev/null # both read from the page cache
    rm -rf "$out"
    read -r ours broadcast share bytes sid < <(taskset -c 0 "$build"/bin/recorder_bench record "$file" "$out")
    printf 'recorder: %.1f s of broadcast, service %s to TSP+TS+ES (%s bytes): ours %.3f s CPU while feeding = %.3f %% of one core\n' \
        "$broadcast" "$sid" "$bytes" "$ours" "$(echo "$share * 100" | bc -l)"
    compare_cpu recorder "ffmpeg -c copy of service $sid" "$file" "$small" "first 4 MB" \
        -- taskset -c 0 "$build"/bin/recorder_bench record {} "$out" --as-received \
        -- taskset -c 0 ffmpeg -v quiet -threads 1 -i {} -map "0:p:$sid" -c copy -f mpegts -y "$work/recorder_peer.ts"
    rm -rf "$out" "$work/recorder_peer.ts"
    "$build"/bin/recorder_bench seek "$out" | tail -n 1 |
        awk '{ printf "recorder: NxDvrPlaySeekAbs in a 4 GiB recording: median %s us, max %s us\n", $1, $2 }'
    rm -rf "$out"
}

# MPEG export: a recording of the busiest service (made by recorder_bench
# from a generated multiplex) exported by `telvana-cli export` against ffmpeg
# copying the same recording's video and audio into a VOB program stream.
# Both whole processes reading from the page cache and replacing their
# output; start-up from the recording's first 100 blocks.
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
    size=$(stat -c %s "$out/Bench.TS")
    small=$(stat -c %s "$out/Small.TS")
    echo "export: $size-byte recording of ${EXPORT_SECONDS:-180} s"
    compare_cpu export "ffmpeg -f vob" "$out/Bench.TS" "$out/Small.TS" "first 100 blocks" \
        -- "$build"/bin/telvana-cli export {} "$out/ours" \
        -- ffmpeg -v quiet -i {} -map 0:v -map 0:a -c copy -f vob -y "$out/peer.vob"
    printf 'export: whole processes %.1f times faster (goal 5); without start-up ours %.0f MB/s, ffmpeg %.0f MB/s: %.1f times faster\n' \
        "$(ratio "$peer_cpu" "$ours_cpu")" "$(echo "($size - $small) / $ours_net / 1000000" | bc -l)" \
        "$(echo "($size - $small) / $peer_net / 1000000" | bc -l)" "$(ratio "$peer_net" "$ours_net")"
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
# through Vidorra and Audex to YUY2 and PCM, paced in real time, into sinks
# that only count) vs ffmpeg decoding the same two streams to nothing
# (`-f null`, as fast as it can). Both whole processes on one core, on the
# same file holding only that service's two streams: ours reads it, cuts it
# into TSP blocks and plays them (`decoder_bench FILE V A --play-only`);
# ffmpeg probes, demultiplexes and decodes. Start-up from the file's first
# second (cut to whole packets), so the figures without start-up are CPU
# seconds for the remaining seconds of media. Then, in one process of ours,
# the pipeline against Vidorra + Audex alone on the same streams (our
# overhead beyond decoding). The same on the real capture when it is there.
bench_decoder() {
    cmake --build "$build" --target decoder_bench tsgen >/dev/null
    local file=$work/decoder_${DECODER_SECONDS:-20}s.ts service=$work/decoder_service.ts
    [[ -s $file ]] || "$build"/bin/tsgen --out "$file" --duration "${DECODER_SECONDS:-20}" --aspect 4:3 >/dev/null
    # The service's two streams alone, on their own PIDs (the PCR goes with the video).
    ffmpeg -v quiet -y -i "$file" -map 0:i:0x200 -map 0:i:0x201 -c copy -streamid 0:0x200 -streamid 1:0x201 \
        -f mpegts "$service"
    decoder_compare generated "$service" 0x200 0x201
    local capture=${CAPTURES:-../shared/fixtures/captures}/mpeg2-mp2-service.ts
    [[ -s $capture ]] || return 0
    decoder_compare capture "$capture" 0x1000 0x1001
}

# NAME FILE VIDEO_PID AUDIO_PID: the comparison above on one service file.
decoder_compare() {
    local name=$1 file=$2 video=$3 audio=$4 small=$work/decoder_first_second.ts media small_media cpu pictures frames decoding
    read -r media cpu pictures frames decoding < <(taskset -c 0 "$build"/bin/decoder_bench "$file" "$video" "$audio")
    # The first second of the file: its bytes in proportion to the media.
    head -c "$(awk -v size="$(stat -c %s "$file")" -v media="$media" 'BEGIN { printf "%d", int(size / media / 188) * 188 }')" \
        "$file" >"$small"
    read -r small_media _ < <("$build"/bin/decoder_bench "$small" "$video" "$audio" --play-only)
    printf 'decoder: %s: %s pictures, %s PCM frames in %.1f s of media; start-up input %.1f s of media\n' \
        "$name" "$pictures" "$frames" "$media" "$small_media"
    compare_cpu "decoder: $name" ffmpeg "$file" "$small" "first $small_media s" \
        -- taskset -c 0 "$build"/bin/decoder_bench {} "$video" "$audio" --play-only \
        -- taskset -c 0 ffmpeg -v quiet -threads 1 -i {} -map 0:v:0 -map 0:a:0 -f null -
    printf 'decoder: %s: without start-up per second of media: ours %.4f CPU s, ffmpeg %.4f CPU s, ratio %.3f (overhead %.1f %%)\n' \
        "$name" "$(echo "$ours_net / ($media - $small_media)" | bc -l)" "$(echo "$peer_net / ($media - $small_media)" | bc -l)" \
        "$(ratio "$ours_net" "$peer_net")" "$(echo "($(ratio "$ours_net" "$peer_net") - 1) * 100" | bc -l)"
    printf 'decoder: %s: in one process, CPU: playing %.3f s, Vidorra + Audex alone on the same streams %.3f s; beyond them %.3f s = %.1f %% of the decoding\n' \
        "$name" "$cpu" "$decoding" "$(echo "$cpu - $decoding" | bc -l)" "$(echo "($cpu - $decoding) / $decoding * 100" | bc -l)"
}

# Video surface rendering (YUY2 to RGB, aspect fit into 1024 x 576 with an
# OSD laid over by its colour key) vs ffmpeg converting and scaling the same
# pictures to 1024 x 576 (nearest, no overlay, one thread); AC-3 to IEC 61937
# bursts written to /dev/null vs ffmpeg -f spdif to /dev/null. Both whole
# processes reading the same file; start-up from its first 10 pictures or
# first 64 KiB.
bench_output() {
    cmake --build "$build" --target output_bench >/dev/null
    local pictures=$work/output_720x576_${OUTPUT_SECONDS:-10}s.yuy2 ac3=$work/output_10min.ac3
    local small_pictures=$work/output_720x576_first10.yuy2 small_ac3=$work/output_first64k.ac3 count
    [[ -s $pictures ]] || ffmpeg -v error -y -f lavfi -i testsrc2=s=720x576:r=25:d=${OUTPUT_SECONDS:-10} \
        -pix_fmt yuyv422 -f rawvideo "$pictures"
    [[ -s $ac3 ]] || ffmpeg -v error -y -f lavfi -i sine=frequency=1000:duration=600:sample_rate=48000 \
        -ac 2 -c:a ac3 -b:a 384k -f ac3 "$ac3"
    head -c $((720 * 576 * 2 * 10)) "$pictures" >"$small_pictures"
    head -c 65536 "$ac3" >"$small_ac3"
    count=$("$build"/bin/output_bench render "$pictures" 720 576 1024 576 | cut -d' ' -f2)
    echo "output: render $count pictures 720x576 -> 1024x576 + OSD"
    compare_cpu "output: render" ffmpeg "$pictures" "$small_pictures" "first 10 pictures" \
        -- "$build"/bin/output_bench render {} 720 576 1024 576 \
        -- ffmpeg -v quiet -threads 1 -filter_threads 1 -f rawvideo -pix_fmt yuyv422 -s 720x576 -i {} \
        -vf scale=1024:576:flags=neighbor -sws_flags neighbor -pix_fmt bgra -f null -
    printf 'output: render without start-up: ours %.0f pictures/s\n' "$(echo "($count - 10) / $ours_net" | bc -l)"
    count=$("$build"/bin/output_bench spdif "$ac3" | cut -d' ' -f2)
    echo "output: $count AC-3 frames to IEC 61937"
    compare_cpu "output: spdif" "ffmpeg -f spdif" "$ac3" "$small_ac3" "first 64 KiB" \
        -- "$build"/bin/output_bench spdif {} -- ffmpeg -v quiet -i {} -c copy -f spdif -y /dev/null
}

# Telvana on Xvfb with the demo transponders: start-up to the first picture
# on the screen and zap key to the first new picture, vs ffplay's start on
# the same service fed at its live rate, both timed from outside by grabbing
# their windows (bench/telvana_bench.sh).
bench_telvana() {
    BUILD="$build" WORK="$work" bench/telvana_bench.sh
}

# What a user pays for watching: the whole Telvana process's CPU while it
# shows a service in its window on Xvfb for 30 s, against ffplay showing the
# same transponder file's service in a window of the same size
# (bench/telvana_cpu_bench.sh).
bench_user() {
    BUILD="$build" WORK="$work" bench/telvana_cpu_bench.sh
}

# OSD: a full redraw of the test list dialog (QPainter composition and the
# copy into the kernel's bitmap) for a 1280 x 720 viewer, in ms per redraw,
# best of OSD_RUNS (5) runs of OSD_REDRAWS (200); goal under 2 ms. No peer.
bench_osd() {
    cmake --build "$build" --target osd_bench >/dev/null
    QT_QPA_PLATFORM=offscreen "$build"/bin/osd_bench --runs "${OSD_RUNS:-5}" --redraws "${OSD_REDRAWS:-200}"
}

# Pausing live television and resuming it: key to still picture and key to
# moving picture on the screen (bench/telvana_timeshift_bench.sh).
bench_timeshift() {
    BUILD="$build" WORK="$work" bench/telvana_timeshift_bench.sh
}

benchmarks=("$@")
[[ ${#benchmarks[@]} -gt 0 ]] || benchmarks=(psi tsp audex stream_source kernel teletext recorder export epg decoder output osd telvana user timeshift)
for name in "${benchmarks[@]}"; do
    "bench_$name"
done
