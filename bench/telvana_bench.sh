#!/usr/bin/env bash
# Telvana on an X server (Xvfb) with the generated demo transponders:
#   start-up: launch to the first picture, on the first start (channel scan
#             included) and on later starts (the channel watched last);
#   zap:      zap key sent to the first picture of the next service, between
#             the first two services of a transponder (0.5 s GOP).
# The program logs "first picture of NAME at MS ms" (wall clock) after each
# tune, and "step NAME at MS ms" for each step on the way (receiver tuned,
# tables ready, kernel tune, first block to the decoder, ...); the keys come
# from send_key, which prints when it sent the key. Besides the totals the
# script prints the median time from the launch or the key to each step.
# Peer: ffmpeg reading the same transponder at its live rate (-re) until it
# has decoded the first picture, i.e. a player's cold start on live input.
#
#   BUILD (build/) build folder, WORK (temporary) work folder,
#   TELVANA_RUNS (3) program starts, TELVANA_ZAPS (6) zaps per start,
#   TELVANA_INI extra lines for telvana.INI (e.g. a decoder latency to try).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
work=${WORK:-$(mktemp -d)}
runs=${TELVANA_RUNS:-3}
zaps=${TELVANA_ZAPS:-6}
for tool in xvfb-run xwininfo ffmpeg; do
    command -v "$tool" >/dev/null || { echo "telvana: $tool is not installed; skipped"; exit 0; }
done
cmake --build "$build" --target telvana send_key tsgen decorra osdrel >/dev/null
build=$(cd "$build" && pwd)
mkdir -p "$work"
work=$(cd "$work" && pwd)
demo=$work/telvana_demo
if [[ ! -s $demo/TRP482000.TS ]]; then
    "$build"/bin/tsgen --out "$demo" --frequencies 474000,482000 --duration 60 >/dev/null 2>&1
fi

session=$work/telvana_session.sh
cat >"$session" <<'SCRIPT'
set -u
program="$1"; root="$2"; keys="$3"; zaps="$4"
for i in $(seq 1 100); do xwininfo -root >/dev/null 2>&1 && break; sleep 0.1; done
pictures() { grep -c "first picture of" "$root/telvana.log"; }
echo "start $(date +%s%3N)"
"$program" 2>"$root/telvana.log" &
pid=$!
for i in $(seq 1 300); do [ "$(pictures)" -ge 1 ] && break; sleep 0.02; done
for z in $(seq 1 "$zaps"); do
  sleep 1.5
  if [ $((z % 2)) -eq 1 ]; then key=Prior; else key=Next; fi
  echo "zap $("$keys" Telvana "$key")"
  for i in $(seq 1 500); do [ "$(pictures)" -gt "$z" ] && break; sleep 0.02; done
done
"$program" /exit 2>/dev/null
wait "$pid"
SCRIPT

root=$work/telvana_root
rm -rf "$root"
mkdir -p "$root/home" "$root/runtime" "$root/Videos/Telvana"
chmod 700 "$root/runtime"
ln -s "$demo" "$root/home/Transponders"
printf '[AudioOutput]\nWavFile=%s/sound.wav\n%b\n' "$root" "${TELVANA_INI:-}" >"$root/home/telvana.INI"
first="" later="" zap="" later_decoded="" zap_decoded=""
events=$work/telvana_events.txt
: >"$events"
for run in $(seq 1 "$runs"); do
    output=$(env -u QT_QPA_PLATFORM XDG_RUNTIME_DIR="$root/runtime" TELVANA_HOME="$root/home" HOME="$root" \
        timeout 300 xvfb-run -a -n $((300 + run)) -s '-screen 0 1024x768x24' \
        bash "$session" "$build/bin/telvana" "$root" "$build/bin/send_key" "$zaps")
    start=$(awk '$1 == "start" { print $2 }' <<<"$output")
    mapfile -t keys < <(awk '$1 == "zap" { print $2 }' <<<"$output")
    mapfile -t shown < <(awk '/first picture of/ { for (i = 1; i < NF; ++i) if ($i == "at") { print $(i + 1); break } }' "$root/telvana.log")
    mapfile -t decoded < <(awk '/first picture of/ { print $(NF - 4) }' "$root/telvana.log")
    if [[ ${#shown[@]} -eq 0 ]]; then echo "telvana: run $run showed no picture"; cat "$root/telvana.log"; exit 1; fi
    # Launch and keys, then the program's steps, in time order; the first
    # start's steps are left out (its scan is not what a later start does).
    {
        [[ $run -eq 1 ]] || echo "$start 0 start"
        for key in "${keys[@]}"; do echo "$key 0 zap"; done
        awk '/ step .* at [0-9]+ ms$/ { name = $0; sub(/^telvana: step /, "", name); sub(/ at [0-9]+ ms$/, "", name)
                                         print $(NF - 1), 1, name }
             /first picture of/ { for (i = 1; i < NF; ++i) if ($i == "at") { print $(i + 1), 1, "first picture"; break } }' \
            "$root/telvana.log"
    } | sort -n -k1,1 -k2,2 >>"$events"
    echo "end 0 end" >>"$events"
    if [[ $run -eq 1 ]]; then first+="$((shown[0] - start)) "; else
        later+="$((shown[0] - start)) "
        later_decoded+="${decoded[0]} "
    fi
    # Each key with the first picture after it (and before the next key): a
    # zap that showed none, or a service tuned twice, cannot shift the pairs.
    for i in "${!keys[@]}"; do
        next=${keys[$((i + 1))]:-99999999999999}
        for j in "${!shown[@]}"; do
            if ((shown[j] > keys[i] && shown[j] < next)); then
                zap+="$((shown[j] - keys[i])) "
                zap_decoded+="${decoded[j]} "
                break
            fi
        done
    done
done
median() { tr ' ' '\n' | grep . | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
range() { tr ' ' '\n' | grep . | sort -n | awk 'NR == 1 { min = $1 } { max = $1 } END { printf "%s..%s", min, max }'; }

peers=""
for run in 1 2 3; do
    begin=$(date +%s%3N)
    ffmpeg -v quiet -re -i "$demo/TRP474000.TS" -map 0:v:0 -frames:v 1 -f null - >/dev/null 2>&1
    peers+="$(($(date +%s%3N) - begin)) "
done
peer=$(median <<<"$peers")
later_median=$(median <<<"$later")
zap_median=$(median <<<"$zap")
printf 'telvana: first start (scan included) to first picture: %s ms\n' "${first% }"
printf 'telvana: later start to first picture: median %s ms (%s ms, %s starts), of it tune to picture %s ms\n' \
    "$later_median" "$(range <<<"$later")" "$((runs - 1))" "$(median <<<"$later_decoded")"
printf 'telvana: zap key to first new picture: median %s ms (%s ms, %s zaps), of it tune to picture %s ms\n' \
    "$zap_median" "$(range <<<"$zap")" "$(wc -w <<<"$zap")" "$(median <<<"$zap_decoded")"
# Median time from the launch (later starts) or the key (zaps) to the first
# time each step is reached, in the order of the steps.
awk '
    $1 == "end" { phase = ""; next }
    $2 == 0 { phase = $3; base = $1; delete seen; next }
    phase != "" {
        name = $0; sub(/^[0-9]+ 1 /, "", name)
        if (name in seen) next
        seen[name] = 1
        key = phase SUBSEP name
        if (!(key in count)) { order[phase, ++steps[phase]] = name }
        values[key, ++count[key]] = $1 - base
    }
    function median(key, n,   i, j, t, v) {
        for (i = 1; i <= n; ++i) v[i] = values[key, i]
        for (i = 2; i <= n; ++i) for (j = i; j > 1 && v[j - 1] > v[j]; --j) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
        return (n % 2) ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
    }
    END {
        split("start zap", phases, " ")
        for (p = 1; p <= 2; ++p) {
            phase = phases[p]; line = ""
            for (i = 1; i <= steps[phase]; ++i) {
                name = order[phase, i]; key = phase SUBSEP name
                line = line sprintf("%s%s %d", line == "" ? "" : ", ", name, median(key, count[key]))
            }
            printf "telvana: %s steps (median ms after the %s): %s\n", phase == "start" ? "later start" : "zap",
                phase == "start" ? "launch" : "key", line
        }
    }' "$events"
printf 'telvana: peer ffmpeg -re to first decoded picture: median %s ms\n' "$peer"
printf 'telvana: ratio later start / peer %.2f, zap / peer %.2f\n' \
    "$(echo "$later_median / $peer" | bc -l)" "$(echo "$zap_median / $peer" | bc -l)"
