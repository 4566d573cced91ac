// Test movies whose pictures are known pixel by pixel: key frames in one
// colour, and between them small blocks of their own colour and place, so
// that the picture of any frame can be worked out without the player.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "tests/player_support/PlayerFixture.h"
#include "tests/writer/MovieWriter.h"
#include "tests/writer/Payload.h"
#include "vcl/Graphics.h"

namespace sectiontest {

// The suites built on these movies name the writer's types without their
// namespace.
using moviewriter::Bytes;
using moviewriter::Movie;
using moviewriter::Section;

constexpr int kBlockSide = 4;

// Colours that survive the 5-6-5 round trip unchanged.
inline uint32_t KeyColour(int n) {
    static const uint32_t colours[] = {0x000080u, 0x008000u, 0x800000u, 0x808000u,
                                       0x800080u, 0x008080u, 0x404040u, 0xC0C0C0u};
    return colours[n % 8];
}
inline uint32_t BlockColour(int n) {
    static const uint32_t colours[] = {0xFF0000u, 0x00FF00u, 0x0000FFu, 0xFFFF00u,
                                       0xFF00FFu, 0x00FFFFu, 0xFFFFFFu};
    return colours[n % 7];
}
// Where frame n's block lies (frames without blocks have none).
inline TPoint BlockPlace(int n, int width) {
    const int perRow = width / kBlockSide;
    return TPoint((n % perRow) * kBlockSide, ((n / perRow) % 2) * kBlockSide);
}

inline TColor ToTColor(uint32_t rgb) {
    const uint32_t shown = payload::Rgb565ToRgb(payload::Rgb565(rgb));
    return static_cast<TColor>(((shown >> 16) & 0xFF) | (shown & 0xFF00) | ((shown & 0xFF) << 16));
}

inline Bytes Solid(int w, int h, uint32_t rgb, int codec) {
    std::vector<uint32_t> px(static_cast<size_t>(w) * h, rgb);
    if (codec == 0) return payload::JpegFile(w, h, px, 100);
    return payload::Codec1Block(payload::Bitmap565(w, h, px));
}

struct PatternOptions {
    int frames = 20;
    int width = 32;
    int height = 24;
    int keyEvery = 5;
    int codec = 1;
    std::set<int> empty;    // frames without picture blocks
    std::set<int> newIcon;  // non-key frames that bring an 8 x 8 icon
    int32_t interval = 1000;
};

inline Bytes SmallIcon() { return moviewriter::MakeIconArgb(4, 4, 0xFF00FF00u); }
inline Bytes LargeIcon() { return moviewriter::MakeIconArgb(8, 8, 0xFFFF0000u); }

// Frame n's cursor stands at (n, 2n).
inline moviewriter::Section PatternSection(const PatternOptions& o) {
    moviewriter::Section s;
    s.name = "pattern";
    s.settings = moviewriter::DefaultSettings();
    s.settings.codec = o.codec;
    s.header = moviewriter::DefaultHeader(o.width, o.height, o.interval);
    for (int n = 0; n < o.frames; ++n) {
        moviewriter::Frame f;
        f.key = n % o.keyEvery == 0;
        Bytes icon;
        if (f.key) icon = SmallIcon();
        if (o.newIcon.count(n)) icon = LargeIcon();
        f.cursor = moviewriter::CursorShot{n, 2 * n, icon};
        if (f.key) {
            f.blocks.push_back({0, 0, o.width, o.height,
                                Solid(o.width, o.height, KeyColour(n / o.keyEvery), o.codec)});
        } else if (!o.empty.count(n)) {
            const TPoint p = BlockPlace(n, o.width);
            f.blocks.push_back({p.X, p.Y, p.X + kBlockSide, p.Y + kBlockSide,
                                Solid(kBlockSide, kBlockSide, BlockColour(n), o.codec)});
        }
        s.frames.push_back(f);
    }
    return s;
}

// The picture of frame t, worked out from the pattern.
inline std::vector<TColor> ExpectedPicture(const PatternOptions& o, int t) {
    const int k = t / o.keyEvery * o.keyEvery;
    std::vector<TColor> px(static_cast<size_t>(o.width) * o.height,
                           ToTColor(KeyColour(k / o.keyEvery)));
    for (int n = k + 1; n <= t; ++n) {
        if (o.empty.count(n)) continue;
        const TPoint p = BlockPlace(n, o.width);
        for (int y = p.Y; y < p.Y + kBlockSide && y < o.height; ++y)
            for (int x = p.X; x < p.X + kBlockSide && x < o.width; ++x)
                px[static_cast<size_t>(y) * o.width + x] = ToTColor(BlockColour(n));
    }
    return px;
}

inline std::vector<TColor> Pixels(const TBitmap& b) {
    std::vector<TColor> px;
    px.reserve(static_cast<size_t>(b.Width()) * b.Height());
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) px.push_back(b.Pixel(x, y) & 0xFFFFFF);
    return px;
}

}  // namespace sectiontest
