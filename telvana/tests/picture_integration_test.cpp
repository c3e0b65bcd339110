// The program on a real X server (Xvfb) from a fresh home folder, on the
// generated demo transponders: it scans them, shows the first service's
// test picture with a running clock, a zap key brings the next service's
// picture, and the sound of both services reaches the WAV file with each
// service's own tone.
#include "telvana/tests/screen_session.h"
#include "testsupport/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using telvana::testsupport::builtProgram;
using telvana::testsupport::generatedTransport;
using telvana::testsupport::programAvailable;
using telvana::testsupport::readFileBytes;
using telvana::testsupport::readFileText;

// Every wait is bounded and ends early; the script reports what it saw and
// the test judges. Bands of the picture area (fractions of its height) are
// where the test picture keeps the service name and the clock.
//   name A/B: the name band of two shots of the first service 1 s apart
//   clock A/B: the clock band of the same two shots
//   name A/C: the name band of the first shot and of the shot after the zap
constexpr const char* kScript = R"SCRIPT(set -u
program="$1"; root="$2"; keys="$3"
for i in $(seq 1 100); do xwininfo -root >/dev/null 2>&1 && break; sleep 0.1; done
"$program" 2>"$root/telvana.log" &
pid=$!
pictures() { grep -c "first picture of" "$root/telvana.log"; }
for i in $(seq 1 300); do [ "$(pictures)" -ge 1 ] && break; kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
band() { # shot, top fraction, bottom fraction -> cropped file
  local top=$(awk -v y="$py" -v h="$ph" -v f="$2" 'BEGIN { printf "%d", y + h * f }')
  local height=$(awk -v h="$ph" -v a="$2" -v b="$3" 'BEGIN { printf "%d", h * (b - a) }')
  convert "$root/$1.png" -crop "${pw}x${height}+${px}+${top}" +repage "$root/$1-$2.png"
  echo "$root/$1-$2.png"
}
difference() { compare -metric RMSE "$1" "$2" null: 2>&1 | sed 's/.*(\(.*\))/\1/'; }
if [ "$(pictures)" -ge 1 ]; then
  xwininfo -name Telvana >"$root/window.txt"
  x=$(awk '/Absolute upper-left X/ {print $4}' "$root/window.txt")
  y=$(awk '/Absolute upper-left Y/ {print $4}' "$root/window.txt")
  w=$(awk '/Width:/ {print $2}' "$root/window.txt")
  h=$(awk '/Height:/ {print $2}' "$root/window.txt")
  # The picture area: the window less its menu bar and status line.
  px=$x; py=$((y + 24)); pw=$w; ph=$((h - 50))
  sleep 0.5
  import -window root "$root/a.png"
  sleep 1
  import -window root "$root/b.png"
  echo "brightness $(convert "$root/a.png" -crop "${pw}x${ph}+${px}+${py}" -format '%[fx:mean]' info:)"
  echo "nameAB $(difference "$(band a 0.25 0.42)" "$(band b 0.25 0.42)")"
  echo "clockAB $(difference "$(band a 0.50 0.68)" "$(band b 0.50 0.68)")"
  "$keys" Telvana Prior >/dev/null
  for i in $(seq 1 300); do [ "$(pictures)" -ge 2 ] && break; sleep 0.1; done
  sleep 2
  import -window root "$root/c.png"
  echo "nameAC $(difference "$(band a 0.25 0.42)" "$(band c 0.25 0.42)")"
fi
"$program" /exit
wait "$pid"
echo "exit $?"
)SCRIPT";

// The samples of a 16-bit PCM WAV file, first channel only.
struct Sound {
    int rate = 0;
    std::vector<int16_t> samples;
};

Sound ReadWav(const fs::path& path) {
    const std::vector<uint8_t> bytes = readFileBytes(path);
    Sound sound;
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        return sound;
    const auto u16 = [&](size_t at) { return static_cast<uint32_t>(bytes[at] | bytes[at + 1] << 8); };
    const auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    int channels = 0, bits = 0;
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const uint32_t size = u32(at + 4);
        const size_t body = at + 8;
        const size_t end = std::min(bytes.size(), body + size);
        if (std::memcmp(bytes.data() + at, "fmt ", 4) == 0 && size >= 16) {
            channels = static_cast<int>(u16(body + 2));
            sound.rate = static_cast<int>(u32(body + 4));
            bits = static_cast<int>(u16(body + 14));
        } else if (std::memcmp(bytes.data() + at, "data", 4) == 0 && channels > 0 && bits == 16) {
            // A writer killed early leaves the size short or open: take what is there.
            const size_t frame = static_cast<size_t>(channels) * 2;
            const size_t last = size == 0 || size == 0xFFFFFFFFu ? bytes.size() : end;
            for (size_t p = body; p + frame <= last; p += frame)
                sound.samples.push_back(static_cast<int16_t>(u16(p)));
        }
        at = body + size + (size & 1);
    }
    return sound;
}

// The frequency of a pure tone from its rising zero crossings; 0 in silence.
double ToneHz(const Sound& sound, size_t first, size_t count) {
    if (sound.rate <= 0 || first + count > sound.samples.size()) return 0;
    int rising = 0;
    size_t firstRise = 0, lastRise = 0;
    for (size_t i = first + 1; i < first + count; ++i) {
        if (sound.samples[i - 1] < 0 && sound.samples[i] >= 0) {
            if (rising++ == 0) firstRise = i;
            lastRise = i;
        }
    }
    if (rising < 2) return 0;
    return (rising - 1) * static_cast<double>(sound.rate) / static_cast<double>(lastRise - firstRise);
}

TEST(ToneMeasure, FindsTheFrequencyOfAPureTone) {
    for (const double hz : {300.0, 620.0, 1180.0}) {
        Sound sound;
        sound.rate = 48000;
        for (int i = 0; i < 48000; ++i)
            sound.samples.push_back(static_cast<int16_t>(12000 * std::sin(2 * M_PI * hz * i / 48000 + 0.3)));
        EXPECT_NEAR(ToneHz(sound, 0, 24000), hz, hz * 0.01);
    }
    Sound silence;
    silence.rate = 48000;
    silence.samples.assign(48000, 0);
    EXPECT_EQ(ToneHz(silence, 0, 24000), 0);
}

// The generator's tone of audio track 0 of a slot on transponder 0.
double GeneratedToneHz(int slot) { return 300 + 100 * (3 * slot); }

TEST(ScreenAndSound, FreshHomeScansShowsTheFirstServiceAndTheZapKeyTheNext) {
    for (const char* tool : {"xvfb-run", "xwininfo", "import", "convert", "compare"})
        if (!programAvailable(tool)) GTEST_SKIP() << tool << " is not installed";
    // The key sender is built only where Xlib is, like the display tools above.
    if (!fs::exists(builtProgram("send_key"))) GTEST_SKIP() << "send_key is not built: no Xlib";
    ASSERT_TRUE(telvana::app::testing::PictureProgramsBuilt());

    std::string log;
    // All 4:3, so that two services' pictures differ only in what they show.
    const fs::path demo = generatedTransport("--frequencies 474000,482000 --duration 30 --aspect 4:3", &log, "");
    ASSERT_FALSE(demo.empty()) << log;

    const fs::path root = telvana::app::testing::FreshScreenRoot("telvana-picture", demo);
    const telvana::testsupport::CommandResult run = telvana::app::testing::RunOnXvfb(
        root, kScript, {builtProgram("telvana").string(), root.string(), builtProgram("send_key").string()}, 350, 180,
        [&root] { fs::remove(root / "sound.wav"); });
    const std::string programLog = readFileText(root / "telvana.log");
    std::map<std::string, double> seen;
    std::istringstream lines(run.output);
    std::string word;
    while (lines >> word) {
        double value = 0;
        if (lines >> value) seen[word] = value;
        else lines.clear();
    }
    const std::string context = run.output + "\n" + programLog;
    std::printf("measured:\n%s", run.output.c_str());
    ASSERT_NE(programLog.find("first picture of Alpha One"), std::string::npos) << context;
    ASSERT_TRUE(seen.count("nameAC")) << context;
    EXPECT_GT(seen["brightness"], 0.08) << "the test picture, not a black area";
    EXPECT_LT(seen["nameAB"], 0.02) << "the service name stands still";
    EXPECT_GT(seen["clockAB"], 0.02) << "the clock runs: the picture is live";
    EXPECT_NE(programLog.find("first picture of Alpha Two"), std::string::npos) << context;
    EXPECT_GT(seen["nameAC"], 0.02) << "after the zap the picture names the next service";
    EXPECT_EQ(seen["exit"], 0) << context;

    // The sound: the first service's tone at the start, the second's at the end.
    const Sound sound = ReadWav(root / "sound.wav");
    ASSERT_GT(sound.rate, 0) << "no WAV file written";
    const size_t second = static_cast<size_t>(sound.rate);
    ASSERT_GT(sound.samples.size(), 3 * second) << "too little sound";
    EXPECT_NEAR(ToneHz(sound, second / 4, second / 2), GeneratedToneHz(0), GeneratedToneHz(0) * 0.03);
    // After the zap the second service's tone is heard. Under load its sound
    // may start well after its first picture, so any quarter second of the
    // last three seconds may show it, never a fixed window.
    const size_t quarter = second / 4;
    bool secondToneHeard = false;
    for (size_t first = sound.samples.size() - 3 * second; first + quarter <= sound.samples.size();
         first += second / 10)
        secondToneHeard |= std::abs(ToneHz(sound, first, quarter) - GeneratedToneHz(1)) < GeneratedToneHz(1) * 0.03;
    EXPECT_TRUE(secondToneHeard) << "the second service's tone at the end; last quarter second: "
                                 << ToneHz(sound, sound.samples.size() - quarter, quarter) << " Hz";
    fs::remove_all(root);
}

} // namespace
