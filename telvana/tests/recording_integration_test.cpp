// Recording, time-shift and playback on a real X server (Xvfb) from a fresh
// home folder, driven from the keyboard: ten seconds of the demo service
// are recorded; live television is paused for five seconds (the picture
// stands still), resumes behind the live point from where the buffer began
// and catches up with a seek to live; the recording plays back with a
// moving picture, and ffprobe and telvana-cli read what was recorded.
#include "telvana/tests/screen_session.h"
#include "testsupport/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using telvana::testsupport::builtProgram;
using telvana::testsupport::generatedTransport;
using telvana::testsupport::programAvailable;
using telvana::testsupport::readFileText;
using telvana::testsupport::runCommand;
using telvana::testsupport::writeFileText;

// Every wait is bounded and ends early; the script reports what it saw and
// the test judges. "clock" values are differences of the test picture's
// clock band between two shots: still pictures give 0. Positions come from
// the program's playback log ("playback at P of L ms").
constexpr const char* kScript = R"SCRIPT(set -u
program="$1"; root="$2"; keys="$3"
for i in $(seq 1 100); do xwininfo -root >/dev/null 2>&1 && break; sleep 0.1; done
"$program" 2>"$root/telvana.log" &
pid=$!
count() { grep -c "$1" "$root/telvana.log"; }
waitfor() { # text, tenths of a second, how many
  for i in $(seq 1 "$2"); do [ "$(count "$1")" -ge "$3" ] && return 0; kill -0 "$pid" 2>/dev/null || return 1; sleep 0.1; done
  return 1
}
shot() { import -window root "$root/$1.png"; }
clock() { # two shots -> difference of their clock bands
  local top=$(awk -v y="$py" -v h="$ph" 'BEGIN { printf "%d", y + h * 0.50 }')
  local height=$(awk -v h="$ph" 'BEGIN { printf "%d", h * 0.18 }')
  for s in "$1" "$2"; do convert "$root/$s.png" -crop "${pw}x${height}+${px}+${top}" +repage "$root/$s-clock.png"; done
  compare -metric RMSE "$root/$1-clock.png" "$root/$2-clock.png" null: 2>&1 | sed 's/.*(\(.*\))/\1/'
}
position_after() { # line number -> "P L" of the first playback line after it
  tail -n +"$(($1 + 1))" "$root/telvana.log" | grep -m1 "playback at" | awk '{print $4, $6}'
}
lines() { wc -l <"$root/telvana.log"; }
if waitfor "first picture of" 300 1; then
  xwininfo -name Telvana >"$root/window.txt"
  x=$(awk '/Absolute upper-left X/ {print $4}' "$root/window.txt")
  y=$(awk '/Absolute upper-left Y/ {print $4}' "$root/window.txt")
  w=$(awk '/Width:/ {print $2}' "$root/window.txt")
  h=$(awk '/Height:/ {print $2}' "$root/window.txt")
  px=$x; py=$((y + 24)); pw=$w; ph=$((h - 50))
  sleep 1
  "$keys" Telvana r >/dev/null; sleep 10; "$keys" Telvana x >/dev/null; sleep 1
  "$keys" Telvana space >/dev/null
  waitfor "step time-shift paused" 50 1 && echo "paused 1"
  sleep 0.5; shot p1; sleep 4.5; shot p2
  echo "clockPaused $(clock p1 p2)"
  echo "brightnessPaused $(convert "$root/p2.png" -crop "${pw}x${ph}+${px}+${py}" -format '%[fx:mean]' info:)"
  mark=$(lines)
  "$keys" Telvana F4 >/dev/null
  waitfor "first picture of playback resumed" 50 1
  sleep 0.5; shot r1; sleep 1.5; shot r2
  echo "clockResumed $(clock r1 r2)"
  set -- $(position_after "$mark"); echo "resumedAt ${1:-0}"; echo "resumedLength ${2:-0}"
  "$keys" Telvana bracketright >/dev/null
  waitfor "first picture of seek" 50 1
  sleep 1.2; mark=$(lines); sleep 1.2
  set -- $(position_after "$mark"); echo "liveAt ${1:-0}"; echo "liveLength ${2:-0}"
  "$keys" Telvana x >/dev/null; sleep 1
  "$keys" Telvana l >/dev/null; sleep 0.5
  "$keys" Telvana F4 >/dev/null
  waitfor "first picture of playback at" 50 1 && echo "playback 1"
  sleep 1; shot b1; sleep 1.5; shot b2
  echo "clockPlayback $(clock b1 b2)"
  "$keys" Telvana p >/dev/null
  waitfor "step screenshot" 30 1; sleep 0.2
  "$keys" Telvana x >/dev/null; sleep 0.5
fi
"$program" /exit
wait "$pid"
echo "exit $?"
)SCRIPT";

TEST(RecordingOnScreen, RecordPauseResumeCatchUpAndPlayBackFromTheKeyboard) {
    for (const char* tool : {"xvfb-run", "xwininfo", "import", "convert", "compare", "ffprobe"})
        if (!programAvailable(tool)) GTEST_SKIP() << tool << " is not installed";
    if (!fs::exists(builtProgram("send_key"))) GTEST_SKIP() << "send_key is not built: no Xlib";
    ASSERT_TRUE(telvana::app::testing::PictureProgramsBuilt());
    ASSERT_TRUE(fs::exists(builtProgram("telvana-cli")));

    std::string log;
    const fs::path demo = generatedTransport("--frequencies 474000,482000 --duration 30 --aspect 4:3", &log, "");
    ASSERT_FALSE(demo.empty()) << log;

    const fs::path root = telvana::app::testing::FreshScreenRoot("telvana-recording", demo);
    const fs::path recordings = root / "Videos" / "Telvana";
    // Recordings as TS, the kind ffprobe reads as it is; screenshots as BMP and JPEG.
    writeFileText(root / "home" / "telvana.INI", "[AudioOutput]\nWavFile=" + (root / "sound.wav").string() +
                                                     "\n[Telvana]\nTv Rec Format=1\nVideo Screenshot Format=3\n");
    const telvana::testsupport::CommandResult run = telvana::app::testing::RunOnXvfb(
        root, kScript, {builtProgram("telvana").string(), root.string(), builtProgram("send_key").string()}, 450,
        240);
    const std::string context = run.output + "\n" + readFileText(root / "telvana.log");
    std::printf("measured:\n%s", run.output.c_str());
    std::map<std::string, double> seen = telvana::app::testing::MeasuredValues(run.output);
    ASSERT_TRUE(seen.count("clockPlayback")) << context;

    EXPECT_EQ(seen["paused"], 1) << "the time-shift buffer opened paused";
    EXPECT_LT(seen["clockPaused"], 0.01) << "the paused picture stands still";
    EXPECT_GT(seen["brightnessPaused"], 0.08) << "a picture, not a black area";
    EXPECT_GT(seen["clockResumed"], 0.02) << "play sets the picture moving";
    // Paused for five seconds: play goes on at the start of the buffer,
    // which by then holds those five seconds.
    EXPECT_LT(seen["resumedAt"], 2500) << context;
    EXPECT_GE(seen["resumedLength"], 4500) << context;
    EXPECT_GT(seen["liveAt"], 0) << context;
    EXPECT_LE(seen["liveLength"] - seen["liveAt"], 2000) << "the seek to live caught up";
    EXPECT_EQ(seen["playback"], 1) << "the recording plays back";
    EXPECT_GT(seen["clockPlayback"], 0.02) << "with a moving picture";
    EXPECT_EQ(seen["exit"], 0) << context;

    // What was recorded: one TS file of about ten seconds; the buffer file
    // is gone ("remove TS file" is on by default). The screenshot of the
    // recording played back, as BMP and JPEG.
    std::map<std::string, std::vector<fs::path>> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(recordings))
        files[entry.path().extension().string()].push_back(entry.path());
    ASSERT_EQ(files[".TS"].size(), 1u) << context;
    EXPECT_EQ(files.size(), 3u) << "the recording, a .BMP and a .JPG";
    for (const char* extension : {".BMP", ".JPG"}) {
        ASSERT_EQ(files[extension].size(), 1u) << extension;
        const fs::path picture = files[extension][0];
        EXPECT_EQ(picture.filename().string().rfind("Alpha One_", 0), 0u) << picture;
        const std::string size = runCommand("ffprobe -v error -show_entries stream=width,height -of csv=p=0 '" +
                                            picture.string() + "' 2>&1")
                                     .output;
        EXPECT_EQ(size, "768,576\n") << picture;
    }
    const fs::path recording = files[".TS"][0];
    EXPECT_EQ(recording.filename().string().rfind("Alpha One_", 0), 0u) << recording;
    const std::string probe =
        runCommand("ffprobe -v error -show_entries format=duration:stream=codec_type -of default=nw=1 '" +
                   recording.string() + "' 2>&1")
            .output;
    EXPECT_NE(probe.find("codec_type=video"), std::string::npos) << probe;
    EXPECT_NE(probe.find("codec_type=audio"), std::string::npos) << probe;
    const size_t at = probe.find("duration=");
    ASSERT_NE(at, std::string::npos) << probe;
    const double seconds = std::stod(probe.substr(at + 9));
    EXPECT_GT(seconds, 7.0) << probe;
    EXPECT_LT(seconds, 13.0) << probe;

    // telvana-cli sees the same list, and deletes the recording with its files.
    const std::string cli = builtProgram("telvana-cli").string();
    const std::string listed = runCommand(cli + " recordings '" + recordings.string() + "' 2>&1").output;
    const std::string name = recording.stem().string();
    EXPECT_NE(listed.find("0\tTS\t" + name + "\t"), std::string::npos) << listed;
    const telvana::testsupport::CommandResult deleted =
        runCommand(cli + " delete '" + name + "' '" + recordings.string() + "' 2>&1");
    EXPECT_EQ(deleted.exitCode, 0) << deleted.output;
    EXPECT_FALSE(fs::exists(recording)) << deleted.output;
    EXPECT_EQ(runCommand(cli + " recordings '" + recordings.string() + "'").output, "") << "pictures are no recordings";
    fs::remove_all(root);
}

} // namespace
