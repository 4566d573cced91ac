/*
 * Builds the movies the desktop tests play: sections of solid-colour key frames, a 440 Hz tone as
 * raw PCM, and a one-minute movie with stored sound. It also appends a movie to the player binary
 * and formats play times the way the title shows them. SolidSection and OneSection feed
 * WritePlayer, whose returned path the tests then run.
 */
#include "tests/desktop/Movies.h"

#include <cmath>

#include "tests/writer/Payload.h"

namespace desktop {

// Round-trips the colour through payload's 565 conversion, so tests compare screen pixels against
// the quantised colour rather than the exact 0xRRGGBB.
uint32_t Shown(uint32_t rgb) { return payload::Rgb565ToRgb(payload::Rgb565(rgb)); }

int32_t AsTColor(uint32_t rgb) {
    // Swaps the red and blue bytes and drops the top byte: 0xFF0000 becomes 0x0000FF, while
    // 0x00FF00 stays 0x00FF00.
    return static_cast<int32_t>(((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF));
}

namespace {

moviewriter::Bytes Solid(int w, int h, uint32_t rgb) {
    // The multiplication is done in size_t, so a large w * h does not overflow int first.
    std::vector<uint32_t> px(static_cast<size_t>(w) * h, rgb);
    return payload::Codec1Block(payload::Bitmap565(w, h, px));
}

}  // namespace

moviewriter::Section SolidSection(int width, int height, int frames, int interval,
                                  const std::vector<Key>& keys) {
    moviewriter::Section s;
    s.name = "desktop";
    s.settings = moviewriter::DefaultSettings();
    moviewriter::SetTitle(s.settings, "desktop");
    s.settings.autoFit = 0;
    s.settings.loop = 0;
    s.settings.exitAtEnd = 1;
    s.settings.soundType = 0;
    s.header = moviewriter::DefaultHeader(width, height, interval);
    s.header.header.cursorRecorded = 0;
    // Every frame index gets a Frame, even one no key names. Keys past `frames` are ignored, and
    // two keys on one frame give that frame two whole-picture blocks.
    for (int n = 0; n < frames; ++n) {
        moviewriter::Frame f;
        for (const Key& k : keys) {
            if (k.frame != n) continue;
            f.key = true;
            f.blocks.push_back({0, 0, width, height, Solid(width, height, k.rgb)});
        }
        s.frames.push_back(f);
    }
    return s;
}

moviewriter::Movie OneSection(moviewriter::Section s) {
    moviewriter::Movie m;
    m.sections.push_back(std::move(s));
    return m;
}

moviewriter::Bytes SinePcm(uint32_t rate, double seconds) {
    moviewriter::Bytes pcm;
    // Truncates toward zero: 8000 samples a second for 60 seconds gives 480000 samples, which is
    // 960000 bytes.
    const int n = static_cast<int>(rate * seconds);
    for (int i = 0; i < n; ++i) {
        // An amplitude of 12000 stays well inside int16_t, so the cast never wraps.
        const auto v = static_cast<int16_t>(12000 * std::sin(2 * M_PI * 440.0 * i / rate));
        // Low byte first, giving little-endian 16-bit samples.
        pcm.push_back(static_cast<uint8_t>(v & 0xFF));
        pcm.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
    }
    return pcm;
}

moviewriter::Movie MinuteWithSound() {
    // 600 frames 100 ms apart last 60 s, matching the 60 s of sound built below.
    moviewriter::Section sec = SolidSection(64, 48, 600, 100, {{0, 0xFF0000}});
    sec.settings.windowColor = AsTColor(0x00FF00);
    sec.settings.soundType = 1;
    sec.settings.showProgress = 0;
    sec.soundPlace = moviewriter::SoundPlace::AfterFrames;
    sec.sound = moviewriter::SoundBlockStoredWav(moviewriter::MakeWav(SinePcm(8000, 60)));
    return OneSection(sec);
}

std::string WritePlayer(const Session& s, const std::string& name, const moviewriter::Movie& m) {
    const std::string path = ProgramPath(s, name);
    moviewriter::AppendMovieToProgram(REELPLAY_BINARY, path, m);
    return path;
}

std::string PlayTime(int frame, int interval) {
    const int ms = frame * interval;
    // Seconds are not zero-padded: frame 50 at 100 ms is 5000 ms, giving "0:5"; frame 650 is 65000
    // ms, giving "1:5".
    return std::to_string(ms / 60000) + ":" + std::to_string((ms % 60000) / 1000);
}

}  // namespace desktop
