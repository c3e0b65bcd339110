#!/usr/bin/env bash
# Pausing live television and resuming it, as the user sees it on the
# screen: Telvana on Xvfb with the generated demo transponders, timed from
# outside by picture_watch grabbing its window every few milliseconds.
#
#   pause: the pause key on a moving live picture to the moment the picture
#          stands still (the first grab of the picture that then stays the
#          same for 600 ms: 15 frames of the demo's 25 per second);
#   resume: the play key on that still picture to the first grab that shows
#          another picture (playback of the time-shift buffer moving).
# Each round then stops the time-shift (back to live) and waits 3 s. Its
# own log gives the same steps from inside (the key's command to the
# kernel's buffer opened paused, and to the first picture after resume).
# No peer: no other program here pauses live television.
#
#   BUILD (build/) build folder, WORK (temporary) work folder,
#   TIMESHIFT_ROUNDS (6) pauses and resumes, TELVANA_GRAB_MS (5) pause
#   between two grabs.
label=timeshift
rounds=${TIMESHIFT_ROUNDS:-6}
grab_ms=${TELVANA_GRAB_MS:-5}
targets="picture_watch send_key"
source "$(dirname "$0")/telvana_screen.sh"
watch=$build/bin/picture_watch

field() { awk -v key="$2" '$1 == key { print $2; exit }' <<<"$1"; }
stats() { # "v1 v2 ..." -> "median M ms (MIN..MAX ms, N rounds)"
    printf 'median %s ms (%s ms, %s rounds)' "$(median <<<"$1")" "$(range <<<"$1")" "$(wc -w <<<"$1")"
}

root=$work/timeshift_root
fresh_home "$root"
telvana_env_of "$root"
output=$("$watch" launch --keep --interval "$grab_ms" --timeout 120 Telvana \
    -- "${telvana_env[@]}" "$build/bin/telvana" 2>"$root/telvana.log") || { echo "$label: no picture"; cat "$root/telvana.log"; exit 1; }
pid=$(field "$output" pid)
stopped_on_exit=("$pid")
pause="" resume="" failed=0
for round in $(seq 1 "$rounds"); do
    sleep 3
    output=$("$watch" still --interval "$grab_ms" --timeout 10 Telvana space) || { failed=$((failed + 1)); continue; }
    pause+="$(field "$output" picture) "
    sleep 1
    output=$("$watch" moving --interval "$grab_ms" --timeout 10 Telvana F4) || { failed=$((failed + 1)); continue; }
    resume+="$(field "$output" picture) "
    sleep 1
    "$build/bin/send_key" Telvana x >/dev/null
done
"${telvana_env[@]}" "$build/bin/telvana" /exit 2>/dev/null || true
for i in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
stopped_on_exit=()

# From inside: the pause command to the buffer opened paused, the play
# command to the first picture of the resumed playback.
inside() { # FROM-STEP TO-TEXT -> the times between each FROM and the next TO
    awk -v from="$1" -v to="$2" '
        index($0, "step " from " at") { for (i = 1; i < NF; ++i) if ($i == "at") { start = $(i + 1); break } }
        index($0, to) && start { for (i = 1; i < NF; ++i) if ($i == "at") { printf "%d ", $(i + 1) - start; start = 0; break } }' \
        "$root/telvana.log"
}
printf '%s: pause key to a still picture on the screen: %s\n' "$label" "$(stats "$pause")"
printf '%s: play key to a moving picture on the screen: %s\n' "$label" "$(stats "$resume")"
printf '%s: own log: pause command to the buffer opened paused median %s ms, play command to its first picture median %s ms\n' \
    "$label" "$(median <<<"$(inside "pause command" "step time-shift paused")")" \
    "$(median <<<"$(inside "play command" "first picture of playback resumed")")"
((failed == 0)) || echo "$label: $failed rounds saw no change within 10 s"
