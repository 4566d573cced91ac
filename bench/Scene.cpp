/*
 * Builds the benchmark scene. Generator holds the whole 0xRRGGBB screen and paints the fixed
 * desktop once in its constructor. Each Next() retypes the clock, grows a progress bar and types
 * 26 text blocks into the windows, recording their rectangles and how many pixels differ.
 * BuildMovie plays a fresh Generator through all frames, cuts each rectangle out with Cut, encodes
 * it as JPEG or as a packed block, hands the frames to the movie writer, and then works out from
 * the writer's frame offsets where each block's data lie. ForEachRgbFrame replays the same frames
 * as raw RGB, and Picture only shows a frame after Next has been called.
 */
#include "bench/Scene.h"

#include <algorithm>

#include "tests/writer/Payload.h"

namespace scene {

namespace {

// Rounds a colour to 5-6-5 and back, so every colour painted into the picture is already a 5-6-5
// one.
uint32_t Quantise(uint32_t rgb) { return payload::Rgb565ToRgb(payload::Rgb565(rgb)); }

constexpr uint32_t kDesk = 0x3A6EA5, kPaper = 0xFFFFFF, kInk = 0x000000, kTitle = 0x0A246A,
                   kFace = 0xD4D0C8, kNote = 0xFFFFE1, kBlue = 0x1060C0;

// A window's outer frame and the colours of its paper area and of the text typed there.
struct Window {
    Rect frame;
    uint32_t paper, ink;
};

// The windows text is typed into, and the taskbar.
const Window kWindows[] = {
    {{40, 30, 900, 620}, kPaper, kInk},
    {{960, 40, 1880, 520}, kNote, kBlue},
    {{120, 640, 1000, 1030}, kPaper, kInk},
    {{1040, 560, 1860, 1030}, kPaper, kBlue},
};
constexpr Rect kTaskbar{0, 1040, kWidth, kHeight};
constexpr int kLine = 12;  // text line height
constexpr int kGlyph = 6;  // glyph cell width
// The clock, the progress bar and 26 text blocks make this many rectangles in each non-key frame.
constexpr int kBlocksPerFrame = 28;

// Mixes x with xor-shifts and multiplications; it is deterministic, so the same frame, cell and
// seed always give the same glyph.
uint32_t Hash(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}

// Paints r, clipped to the screen, in the quantised colour c; unlike Type it counts no changed
// pixels.
void Fill(std::vector<uint32_t>& p, const Rect& r, uint32_t c) {
    const uint32_t q = Quantise(c);
    for (int y = std::max(r.top, 0); y < std::min(r.bottom, kHeight); ++y)
        std::fill(p.begin() + y * kWidth + std::max(r.left, 0),
                  p.begin() + y * kWidth + std::min(r.right, kWidth), q);
}

}  // namespace

// Copies without clipping, so r must lie inside the kWidth x kHeight picture; the result holds
// Width() * Height() pixels.
std::vector<uint32_t> Cut(const std::vector<uint32_t>& picture, const Rect& r) {
    std::vector<uint32_t> out;
    out.reserve(static_cast<size_t>(r.Width()) * r.Height());
    for (int y = r.top; y < r.bottom; ++y)
        out.insert(out.end(), picture.begin() + y * kWidth + r.left,
                   picture.begin() + y * kWidth + r.right);
    return out;
}

// Desktop colour everywhere, then for each window a face-coloured frame, a title bar on rows top +
// 3 to top + 21, and a paper area inset 4 pixels from row top + 26; the taskbar and its button are
// painted last.
Generator::Generator() : picture_(static_cast<size_t>(kWidth) * kHeight, Quantise(kDesk)) {
    for (const Window& w : kWindows) {
        Fill(picture_, w.frame, kFace);
        Fill(picture_, {w.frame.left + 3, w.frame.top + 3, w.frame.right - 3, w.frame.top + 22},
             kTitle);
        Fill(picture_, {w.frame.left + 4, w.frame.top + 26, w.frame.right - 4, w.frame.bottom - 4},
             w.paper);
    }
    Fill(picture_, kTaskbar, kFace);
    Fill(picture_, {4, kTaskbar.top + 6, 90, kHeight - 6}, kTitle);
}

// Text typed into a rectangle of a window: glyphs of a 6 x 12 cell whose
// strokes lie on rows 2 to 9, other text from frame to frame.
void Generator::Type(const Rect& r, int lineOffset) {
    // The colours come from the last window that wholly holds r, or from window 0 when none does,
    // as for the taskbar clock, which lies below every window (taskbar from row 1040, lowest
    // window bottom 1030).
    const Window* win = &kWindows[0];
    for (const Window& w : kWindows)
        if (r.left >= w.frame.left && r.top >= w.frame.top && r.right <= w.frame.right &&
            r.bottom <= w.frame.bottom)
            win = &w;
    const uint32_t paper = Quantise(win->paper), ink = Quantise(win->ink);
    for (int y = r.top; y < r.bottom; ++y) {
        const int row = (y - r.top + lineOffset) % kLine;
        uint32_t* line = picture_.data() + static_cast<size_t>(y) * kWidth;
        for (int x = r.left; x < r.right; ++x) {
            // The glyph hash takes frame_, so each frame types different text into the same place.
            const int cell = (x - r.left) / kGlyph, col = (x - r.left) % kGlyph;
            // One of a font's 48 glyphs, or a space between words.
            const uint32_t glyph =
                Hash(static_cast<uint32_t>(frame_ * 7919 + cell * 131 + (y - r.top) / kLine) ^
                     seed_) %
                56;
            // A pixel is ink only for a real glyph (hash values 48 to 55 of 56 are spaces, 1 in
            // 7), on cell rows 2 to 9 and columns 0 to 4, with column 5 the gap; a second hash of
            // the glyph then marks about 3 pixels in 8, the same pattern wherever that glyph
            // recurs.
            const bool stroke = glyph < 48 && row >= 2 && row <= 9 && col < 5 &&
                                (Hash(glyph * 977 + static_cast<uint32_t>(row * 5 + col)) & 7) < 3;
            const uint32_t c = stroke ? ink : paper;
            // Only pixels whose value differs are counted, so typing the same ink over itself adds
            // nothing.
            if (line[x] != c) ++change_.changedPixels;
            line[x] = c;
        }
    }
}

const FrameChange& Generator::Next() {
    // frame_ starts at -1, so the first call gives frame 0, which is also a key frame because 0 %
    // 25 == 0.
    ++frame_;
    change_ = FrameChange{};
    change_.key = frame_ % kKeyEvery == 0;
    // Frame 0 stores the constructor's picture as it is and counts no changed pixels.
    if (frame_ == 0) {
        change_.rects.push_back({0, 0, kWidth, kHeight});
        return change_;
    }
    // The clock and a progress bar in the taskbar, then text in the windows.
    const Rect clock{kWidth - 80, kTaskbar.top + 8, kWidth - 8, kHeight - 8};
    Type(clock, 0);
    change_.rects.push_back(clock);
    // The bar's right edge moves 8 pixels a frame; frame 1 spans columns 1500 to 1515 on rows 1052
    // to 1067. Only the newest 8-column strip is stored, counted as 8 x 16 = 128 pixels without
    // checking them.
    const Rect bar{1500, kTaskbar.top + 12, 1500 + 8 * (frame_ % 40) + 8, kHeight - 12};
    Fill(picture_, bar, kBlue);
    change_.changedPixels += 8 * bar.Height();
    change_.rects.push_back({bar.right - 8, bar.top, bar.right, bar.bottom});
    // i starts at 2 because the clock and the bar are the first two of the 28 rectangles; block i
    // goes into window i % 4.
    for (int i = 2; i < kBlocksPerFrame; ++i) {
        const Window& w = kWindows[i % 4];
        const uint32_t h = Hash(static_cast<uint32_t>(frame_ * 64 + i) ^ seed_);
        const int width = 48 + 24 * static_cast<int>(h % 7);  // 48 .. 192
        // About 5600 / width rows, rounded to whole 12-row lines, with at least one line: width 48
        // gives (116 + 6) / 12 * 12 = 120 rows and width 192 gives (29 + 6) / 12 * 12 = 24, so a
        // block covers between 4,608 and 6,048 pixels.
        const int height = std::max(kLine, (5600 / width + kLine / 2) / kLine * kLine);
        const int spanX = w.frame.right - 8 - width - (w.frame.left + 8);
        const int spanY = w.frame.bottom - 8 - height - (w.frame.top + 30);
        // Blocks stay 8 pixels inside the window's sides and bottom and 30 below its top, clear of
        // the title bar; left is snapped down to a multiple of 6 from the inner edge so glyph
        // columns line up, and bits of h from 8 and from 20 up choose the place.
        const int left =
            w.frame.left + 8 +
            static_cast<int>((h >> 8) % static_cast<uint32_t>(spanX)) / kGlyph * kGlyph;
        const int top =
            w.frame.top + 30 + static_cast<int>((h >> 20) % static_cast<uint32_t>(spanY));
        const Rect r{left, top, left + width, top + height};
        Type(r, static_cast<int>(h % kLine));
        change_.rects.push_back(r);
    }
    // A key frame keeps the typing done above but stores one whole-screen rectangle in place of
    // the changed ones.
    if (change_.key) change_.rects.assign(1, Rect{0, 0, kWidth, kHeight});
    return change_;
}

Movie BuildMovie(Blocks blocks, size_t prefixBytes) {
    Movie out;
    out.blocks = blocks;
    // Codec 0 goes with JPEG blocks and 2 with packed ones, and the same number goes into the
    // section settings.
    out.codec = blocks == Blocks::Jpeg ? 0 : 2;
    moviewriter::Section s;
    s.name = "scene";
    s.settings = moviewriter::DefaultSettings();
    s.settings.codec = out.codec;
    s.header = moviewriter::DefaultHeader(kWidth, kHeight, kInterval);
    const moviewriter::Bytes icon = moviewriter::MakeIconArgb(32, 32, 0xC0FFFFFFu);

    Generator g;
    for (int n = 0; n < kFrames; ++n) {
        const FrameChange& c = g.Next();
        moviewriter::Frame f;
        f.key = c.key;
        // The cursor moves 9 and 5 pixels a frame from (200, 150), wrapping within 1400 x 800; its
        // icon goes only with key frames.
        f.cursor = moviewriter::CursorShot{200 + (n * 9) % 1400, 150 + (n * 5) % 800,
                                           c.key ? icon : moviewriter::Bytes{}};
        for (const Rect& r : c.rects) {
            const std::vector<uint32_t> px = Cut(g.Picture(), r);
            moviewriter::Bytes data =
                blocks == Blocks::Jpeg
                    ? payload::JpegFile(r.Width(), r.Height(), px, 85)
                    : payload::Codec2Block(payload::Bitmap565(r.Width(), r.Height(), px));
            out.pictureBytes += static_cast<int64_t>(data.size());
            // Stored and changed pixels cover only non-key frames, so their ratio shows how much
            // of the stored rectangles really changed.
            if (!c.key) out.storedPixels += int64_t(r.Width()) * r.Height();
            f.blocks.push_back({r.left, r.top, r.right, r.bottom, data});
            out.blockData.push_back(std::move(data));
        }
        if (!c.key) out.changedPixels += c.changedPixels;
        if (c.key) ++out.keyFrames;
        s.frames.push_back(std::move(f));
    }

    moviewriter::Movie m;
    m.prefix.assign(prefixBytes, 0x90);
    m.sections.push_back(s);
    const moviewriter::BuiltMovie built = moviewriter::Build(m);
    out.bytes = built.bytes;

    // Where each block's data lie: after the cursor record (x, y, icon
    // length, icon), frame 0 has the length alone, later frames the block
    // number, the rectangle and the length before each block's data.
    const std::vector<int64_t>& records = built.sections[0].frameOffsets;
    size_t next = 0;
    for (int n = 0; n < kFrames; ++n) {
        const moviewriter::Frame& f = s.frames[static_cast<size_t>(n)];
        // A frame's block data start 12 bytes after its record offset plus the icon's length; a
        // non-key frame has no icon, so its first block's data lie at record + 12 + 24.
        int64_t at =
            records[static_cast<size_t>(n)] + 12 + static_cast<int64_t>(f.cursor->icon.size());
        std::vector<StoredBlock> stored;
        for (const moviewriter::PictureBlock& b : f.blocks) {
            // Only frame 0 has the 4-byte lead, so later key frames still take 24 bytes. next
            // walks blockData in the order the blocks were appended, which matches each length to
            // its block.
            at += n == 0 ? 4 : 4 + 16 + 4;
            const int32_t length = static_cast<int32_t>(out.blockData[next++].size());
            stored.push_back({{b.left, b.top, b.right, b.bottom}, at, length});
            at += length;
        }
        out.frames.push_back(std::move(stored));
    }
    return out;
}

// A fresh Generator with the same fixed seed replays the frames that BuildMovie stores. The rgb
// buffer is reused, so f must copy any frame it keeps beyond the call.
void ForEachRgbFrame(const std::function<void(const uint8_t* rgb, size_t bytes)>& f) {
    Generator g;
    std::vector<uint8_t> rgb(static_cast<size_t>(kWidth) * kHeight * 3);
    for (int n = 0; n < kFrames; ++n) {
        g.Next();
        const std::vector<uint32_t>& p = g.Picture();
        for (size_t i = 0; i < p.size(); ++i) {
            rgb[3 * i] = static_cast<uint8_t>(p[i] >> 16);
            rgb[3 * i + 1] = static_cast<uint8_t>(p[i] >> 8);
            rgb[3 * i + 2] = static_cast<uint8_t>(p[i]);
        }
        f(rgb.data(), rgb.size());
    }
}

}  // namespace scene
