// Makes the demo movie: a synthetic screen recording of a desktop in three
// sections (packed, JPEG and zlib-packed pictures), with a moving cursor of
// three shapes, click marks and a caption.
//
//   makedemo OUT_FILE [PROGRAM]
//
// With PROGRAM, OUT_FILE is a copy of PROGRAM with the movie appended (made
// executable); without it, OUT_FILE is the movie alone, laid out from offset 0.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "tests/writer/MovieWriter.h"
#include "tests/writer/Payload.h"

using moviewriter::Bytes;

namespace {

// Every section's picture size; pictures are W x H row-major and Fill clips to these bounds.
constexpr int W = 800;
constexpr int H = 600;
// Frames 0, 25, 50, ... are key frames carrying the whole picture and the cursor icon.
constexpr int kKeyEvery = 25;
// Milliseconds per frame passed to DefaultHeader, which is 10 frames per second.
constexpr int kInterval = 100;

using Picture = std::vector<uint32_t>;  // 0xRRGGBB, top row first

// Half-open rectangle: l and t are inside, r and b are outside.
struct Box {
    int l, t, r, b;
    bool Has(int x, int y) const { return x >= l && x < r && y >= t && y < b; }
};

// Clips the half-open rectangle to the picture; std::max(l, r) keeps a box that clips to nothing
// (r < l) from giving a reversed fill range.
void Fill(Picture& p, int l, int t, int r, int b, uint32_t c) {
    l = std::max(l, 0);
    t = std::max(t, 0);
    r = std::min(r, W);
    b = std::min(b, H);
    for (int y = t; y < b; ++y)
        std::fill(p.begin() + y * W + l, p.begin() + y * W + std::max(l, r), c);
}

// A raised 3-D frame like the desktop's buttons and windows.
void Raised(Picture& p, int l, int t, int r, int b, uint32_t face) {
    // Each later fill overwrites the previous one further in, leaving a dark right and bottom
    // edge, a white top and left edge, a grey line inside the right and bottom edges, then the
    // face.
    Fill(p, l, t, r, b, 0x404040);
    Fill(p, l, t, r - 1, b - 1, 0xFFFFFF);
    Fill(p, l + 1, t + 1, r - 1, b - 1, 0x808080);
    Fill(p, l + 1, t + 1, r - 2, b - 2, face);
}

void Window(Picture& p, int x, int y, int w, int h, bool active) {
    Raised(p, x, y, x + w, y + h, 0xD4D0C8);
    // The title bar is 18 pixels high, dark blue when active and grey otherwise.
    Fill(p, x + 3, y + 3, x + w - 3, y + 21, active ? 0x0A246A : 0x808080);
    // Title text stand-in and the close box.
    Fill(p, x + 8, y + 8, x + 8 + std::min(120, w / 3), y + 16, active ? 0xFFFFFF : 0xD4D0C8);
    Raised(p, x + w - 21, y + 5, x + w - 5, y + 19, 0xD4D0C8);
}

void Desktop(Picture& p, int clockMinute) {
    std::fill(p.begin(), p.end(), 0x3A6EA5);
    // Desktop icons.
    for (int i = 0; i < 4; ++i) {
        Fill(p, 20, 20 + i * 70, 52, 52 + i * 70, i % 2 ? 0xF0E68C : 0xE0E0E0);
        Fill(p, 16, 56 + i * 70, 56, 62 + i * 70, 0xFFFFFF);
    }
    // Taskbar with the start button and the clock.
    Fill(p, 0, H - 30, W, H, 0xD4D0C8);
    Fill(p, 0, H - 30, W, H - 29, 0xFFFFFF);
    Raised(p, 3, H - 27, 60, H - 3, 0xD4D0C8);
    Fill(p, 10, H - 20, 22, H - 10, 0x008000);
    Fill(p, W - 70, H - 26, W - 3, H - 4, 0xC8C4BC);
    // Bar lengths of 3 to 10 pixels follow (clockMinute + d) % 8, so the clock changes whenever
    // clockMinute does; the sections pass n / 40.
    for (int d = 0; d < 4; ++d)  // the minutes as four little bars
        Fill(p, W - 64 + d * 15, H - 20, W - 64 + d * 15 + 3 + (clockMinute + d) % 8, H - 10,
             0x000000);
}

struct Waypoint {
    int frame, x, y;
};

// The cursor's hot spot at frame n, moving straight between waypoints.
void PathAt(const std::vector<Waypoint>& path, int n, int& x, int& y) {
    // Waypoints need increasing frames and at least one entry; at or before the first waypoint,
    // and after the last, the cursor holds still.
    if (n <= path.front().frame) {
        x = path.front().x;
        y = path.front().y;
        return;
    }
    for (size_t i = 1; i < path.size(); ++i) {
        // A repeated frame is caught at the earlier entry, so a zero span is never divided.
        if (n <= path[i].frame) {
            const Waypoint& a = path[i - 1];
            const Waypoint& b = path[i];
            // Linear and truncated: from (0, 600, 450) to (25, 200, 70), frame 10 gives f = 0.4,
            // so x = 600 - 160 = 440 and y = 450 - 152 = 298.
            double f = double(n - a.frame) / double(b.frame - a.frame);
            x = a.x + int((b.x - a.x) * f);
            y = a.y + int((b.y - a.y) * f);
            return;
        }
    }
    x = path.back().x;
    y = path.back().y;
}

enum Shape { kArrow, kHand, kBeam };

// The .ico bytes and hot spot of each Shape, indexed by kArrow, kHand and kBeam.
struct Icons {
    Bytes shape[3];
    int hotX[3], hotY[3];
};

Icons MakeIcons() {
    Icons ic;
    // Arrow, 32-bit with alpha: white inside a black outline.
    std::vector<uint32_t> arrow(32 * 32, 0);
    for (int y = 0; y < 20; ++y) {
        // Rows 0 to 13 widen by 0.7 pixel per row, then shrink by one per row: row 13 ends at x
        // 10, row 14 at x 9 and row 19 at x 4.
        int w = y < 14 ? y * 7 / 10 + 1 : 14 * 7 / 10 - (y - 14);
        for (int x = 0; x <= w && x < 32; ++x) {
            // Column 0, the row's last pixel and row 19 form the black outline; the rest is opaque
            // white.
            bool edge = x == 0 || x == w || y == 19;
            arrow[y * 32 + x] = edge ? 0xFF000000u : 0xFFFFFFFFu;
        }
    }
    // The tail is 4 pixels wide and shifts right by one every third row from row 12 to row 23,
    // with a black left edge and bottom row.
    for (int y = 12; y < 24; ++y)  // the tail
        for (int x = 4 + (y - 12) / 3; x < 8 + (y - 12) / 3; ++x)
            arrow[y * 32 + x] = (x == 4 + (y - 12) / 3 || y == 23) ? 0xFF000000u : 0xFFFFFFFFu;
    ic.shape[kArrow] = moviewriter::MakeIconArgb(32, 32, arrow);
    ic.hotX[kArrow] = 0;
    ic.hotY[kArrow] = 0;

    // Hand, 1-bit: a finger and a palm, white with a black edge.
    std::vector<uint8_t> hand(32 * 32, moviewriter::kMonoTransparent);
    auto box = [&](std::vector<uint8_t>& px, int l, int t, int r, int b) {
        for (int y = t; y < b; ++y)
            for (int x = l; x < r; ++x)
                px[y * 32 + x] = (x == l || x == r - 1 || y == t || y == b - 1)
                                     ? moviewriter::kMonoBlack
                                     : moviewriter::kMonoWhite;
    };
    box(hand, 10, 6, 20, 26);  // palm
    box(hand, 4, 14, 11, 22);  // thumb
    box(hand, 11, 0, 16, 8);   // pointing finger
    ic.shape[kHand] = moviewriter::MakeIconMono(32, 32, hand);
    // The hot spot is on the top row of the finger box, which spans x 11 to 15.
    ic.hotX[kHand] = 13;
    ic.hotY[kHand] = 0;

    // Text I-beam, 1-bit, inverted over the picture like the real one.
    std::vector<uint8_t> beam(32 * 32, moviewriter::kMonoTransparent);
    // A vertical bar at x 15 from row 4 to row 23, with 7-pixel serifs on rows 4 and 23, all
    // inverted; the hot spot (15, 13) lies near its middle.
    for (int y = 4; y < 24; ++y) beam[y * 32 + 15] = moviewriter::kMonoInvert;
    for (int x = 12; x < 19; ++x) beam[4 * 32 + x] = beam[23 * 32 + x] = moviewriter::kMonoInvert;
    ic.shape[kBeam] = moviewriter::MakeIconMono(32, 32, beam);
    ic.hotX[kBeam] = 15;
    ic.hotY[kBeam] = 13;
    return ic;
}

// One section's recipe: codec (0 JPEG, 1 packed, 2 zlib-packed, as Encode reads it), frame count,
// cursor waypoints, stored clicks and the two drawing callbacks.
struct SectionPlan {
    std::string name;
    int32_t codec;
    int frames;
    std::vector<Waypoint> path;
    std::vector<moviewriter::Click> clicks;
    // Draws frame n; tells which shape the cursor at (x, y) has.
    void (*render)(Picture&, int n);
    Shape (*shapeAt)(int n, int x, int y);
};

// Section 1: a window is dragged across the desktop, then the start menu opens.
int DragX(int n) { return 80 + std::clamp(n - 30, 0, 50) * 4; }
// The window moves from frame 30 to frame 80: x goes from 80 to 280 at 4 pixels a frame, y from 60
// to 110 at 1.
int DragY(int n) { return 60 + std::clamp(n - 30, 0, 50); }
void RenderDrag(Picture& p, int n) {
    Desktop(p, n / 40);
    Window(p, 430, 260, 300, 200, false);
    // The dragged window is drawn last so it stays on top, and it turns active at frame 30, the
    // frame of the first click.
    Window(p, DragX(n), DragY(n), 340, 240, n >= 30);
    Fill(p, DragX(n) + 10, DragY(n) + 30, DragX(n) + 330, DragY(n) + 230, 0xFFFFFF);
    // The menu is open from frame 100, the click on the start button; from frame 110 its third
    // item is highlighted, under the cursor at (80, 440).
    if (n >= 100) {  // start menu
        Raised(p, 3, H - 30 - 220, 160, H - 30, 0xD4D0C8);
        Fill(p, 6, H - 247, 26, H - 33, 0x0A246A);
        for (int i = 0; i < 6; ++i) Fill(p, 34, H - 240 + i * 34, 140, H - 230 + i * 34, 0x000000);
        if (n >= 110) Fill(p, 28, H - 246 + 2 * 34, 156, H - 222 + 2 * 34, 0x0A246A);
    }
}
Shape ShapeDrag(int n, int x, int y) {
    // The start button, and the menu area while it is open, give the hand shape.
    if (Box{3, H - 27, 60, H - 3}.Has(x, y)) return kHand;
    if (n >= 100 && Box{3, H - 250, 160, H - 30}.Has(x, y)) return kHand;
    (void)n;
    return kArrow;
}

// Section 2: text is typed into a window, character by character.
constexpr int kTextLeft = 130, kTextTop = 150, kTextRight = 650;
void RenderTyping(Picture& p, int n) {
    Desktop(p, 7 + n / 40);
    Window(p, 100, 100, 580, 360, true);
    Fill(p, 112, 130, 668, 448, 0xFFFFFF);
    // Typing starts at frame 20; a line holds (650 - 130) / 9 = 57 characters.
    const int typed = std::max(0, n - 20) * 2;  // two characters per frame
    const int perLine = (kTextRight - kTextLeft) / 9;
    for (int c = 0; c < typed; ++c) {
        int line = c / perLine, col = c % perLine;
        // Every seventh column is left blank.
        if (col % 7 == 6) continue;  // spaces between words
        int x = kTextLeft + col * 9, y = kTextTop + line * 20;
        if (y + 14 > 440) break;
        // Characters with c % 3 == 0 start 4 pixels higher than the others.
        Fill(p, x, y + (c % 3 == 0 ? 0 : 4), x + 7, y + 14, 0x000000);
    }
}
Shape ShapeTyping(int, int x, int y) { return Box{112, 130, 668, 448}.Has(x, y) ? kBeam : kArrow; }

// Section 3: a button starts a progress bar; a message box closes at the end.
void RenderProgress(Picture& p, int n) {
    Desktop(p, 11 + n / 40);
    Window(p, 200, 150, 400, 240, true);
    Fill(p, 230, 200, 570, 224, 0xFFFFFF);
    // The bar fills from frame 20 to 90: at frame 55 it is 340 * 35 / 70 = 170 pixels wide.
    Fill(p, 230, 200, 230 + 340 * std::clamp(n - 20, 0, 70) / 70, 224, 0x0A246A);
    // The button looks pressed for frames 20 to 22, right after the click at frame 20.
    const bool pressed = n >= 20 && n < 23;
    Raised(p, 350, 300, 450, 330, pressed ? 0xB0ACA4 : 0xD4D0C8);
    Fill(p, 385, 310, 415, 320, 0x000000);
    // The message box shows for frames 95 to 99; the click on its button at frame 100 comes as it
    // disappears.
    if (n >= 95 && n < 100) {
        Window(p, 300, 230, 220, 120, true);
        Fill(p, 320, 270, 500, 280, 0x000000);
        Raised(p, 370, 305, 450, 330, 0xD4D0C8);
    }
}
Shape ShapeProgress(int n, int x, int y) {
    if (Box{350, 300, 450, 330}.Has(x, y)) return kHand;
    if (n >= 95 && n < 100 && Box{370, 305, 450, 330}.Has(x, y)) return kHand;
    return kArrow;
}

moviewriter::Click ClickAt(int frame, int x, int y, int kind) {
    moviewriter::Click c;
    c.frame = frame;
    c.x = x;
    c.y = y;
    c.kind = kind;
    return c;
}

// Each click's frame and point match a point where the cursor rests on its path, so the click
// marks appear under the cursor.
std::vector<SectionPlan> Plans() {
    std::vector<SectionPlan> plans(3);
    plans[0] = {"\xD7\xC0\xC3\xE6\xD3\xEB\xB4\xB0\xBF\xDA",  // 桌面与窗口
                1,
                130,
                {{0, 600, 450},
                 {25, 200, 70},
                 {30, 200, 70},
                 {80, 400, 120},
                 {95, 30, 585},
                 {100, 30, 585},
                 {110, 80, 440},
                 {129, 80, 440}},
                {ClickAt(30, 200, 70, 1), ClickAt(80, 400, 120, 1), ClickAt(100, 30, 585, 2),
                 ClickAt(110, 80, 440, 1)},
                RenderDrag,
                ShapeDrag};
    plans[1] = {"\xCA\xE4\xC8\xEB\xCE\xC4\xD7\xD6",  // 输入文字
                0,
                120,
                {{0, 700, 520}, {15, 140, 160}, {60, 420, 300}, {119, 500, 400}},
                {ClickAt(15, 140, 160, 2)},
                RenderTyping,
                ShapeTyping};
    plans[2] = {"\xBD\xF8\xB6\xC8\xD3\xEB\xB5\xE3\xBB\xF7",  // 进度与点击
                2,
                110,
                {{0, 100, 100},
                 {18, 400, 315},
                 {21, 400, 315},
                 {60, 560, 240},
                 {98, 410, 318},
                 {100, 410, 318},
                 {109, 600, 500}},
                {ClickAt(20, 400, 315, 3), ClickAt(100, 410, 318, 1)},
                RenderProgress,
                ShapeProgress};
    return plans;
}

// Copies the half-open box row by row into an (r - l) x (b - t) picture, top row first.
Picture Crop(const Picture& p, int l, int t, int r, int b) {
    Picture out;
    out.reserve(size_t(r - l) * size_t(b - t));
    for (int y = t; y < b; ++y) out.insert(out.end(), p.begin() + y * W + l, p.begin() + y * W + r);
    return out;
}

// Codec 0 gives a JPEG file at quality 85; codecs 1 and 2 first build a 5-6-5 bitmap file, then
// pack it as a codec-1 or zlib block.
Bytes Encode(int32_t codec, int w, int h, const Picture& pic) {
    if (codec == 0) return payload::JpegFile(w, h, pic, 85);
    Bytes bmp = payload::Bitmap565(w, h, pic);
    return codec == 1 ? payload::Codec1Block(bmp) : payload::Codec2Block(bmp);
}

moviewriter::Section MakeSection(const SectionPlan& plan, const Icons& icons) {
    moviewriter::Section s;
    s.name = plan.name;
    s.settings = moviewriter::DefaultSettings();
    moviewriter::SetTitle(s.settings,
                          "\xC6\xC1\xC4\xBB\xC2\xBC\xCF\xF1\xD1\xDD\xCA\xBE");  // 屏幕录像演示
    s.settings.codec = plan.codec;
    s.settings.clicksStored = 1;
    s.settings.drawClicks = 1;
    s.settings.controlAllowed = 1;
    s.header = moviewriter::DefaultHeader(W, H, kInterval);
    // 演示影片：桌面操作
    moviewriter::SetCaption(
        s.header, "\xD1\xDD\xCA\xBE\xD3\xB0\xC6\xAC\xA3\xBA\xD7\xC0\xC3\xE6\xB2\xD9\xD7\xF7");
    s.header.overlayX = 560;
    s.header.overlayY = 8;
    s.header.overlaySize = 14;
    s.header.overlayColor = 0x00FFFFFF;
    s.header.overlayBold = 1;
    s.clicks = plan.clicks;

    // prev holds the previous picture; frame 0 is always a key frame, so the difference scan never
    // reads prev while it is empty.
    Picture prev, cur(size_t(W) * H);
    // -1 matches no Shape, so the first frame always counts as a shape change.
    int lastShape = -1;
    for (int n = 0; n < plan.frames; ++n) {
        plan.render(cur, n);
        moviewriter::Frame f;
        f.key = n % kKeyEvery == 0;
        int x, y;
        PathAt(plan.path, n, x, y);
        Shape shape = plan.shapeAt(n, x, y);
        moviewriter::CursorShot c;
        // The record stores the icon's top-left corner: the path point minus the shape's hot spot.
        c.x = x - icons.hotX[shape];
        c.y = y - icons.hotY[shape];
        // Icon bytes go only into key frames and frames where the shape changes; the other records
        // carry an empty icon and keep the previous shape.
        if (f.key || shape != lastShape) c.icon = icons.shape[shape];
        lastShape = shape;
        f.cursor = c;
        // Key frames carry the whole picture as the single block (0, 0, W, H) that the Frame rules
        // require.
        if (f.key) {
            f.blocks.push_back({0, 0, W, H, Encode(plan.codec, W, H, cur)});
        } else {
            // Other frames compare every pixel with the previous picture and keep the bounding box
            // of the changes: changes at (10, 5) and (12, 9) give the block (10, 5, 13, 10).
            int l = W, t = H, r = 0, b = 0;
            for (int yy = 0; yy < H; ++yy)
                for (int xx = 0; xx < W; ++xx)
                    if (cur[yy * W + xx] != prev[yy * W + xx]) {
                        l = std::min(l, xx);
                        t = std::min(t, yy);
                        r = std::max(r, xx + 1);
                        b = std::max(b, yy + 1);
                    }
            // With no change l stays W and r stays 0, so the frame gets no block and holds only
            // the cursor.
            if (l < r)
                f.blocks.push_back(
                    {l, t, r, b, Encode(plan.codec, r - l, b - t, Crop(cur, l, t, r, b))});
        }
        s.frames.push_back(std::move(f));
        prev = cur;
    }
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    // Exit status is 2 for wrong arguments, 1 when building or writing throws, and 0 on success.
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: makedemo OUT_FILE [PROGRAM]\n");
        return 2;
    }
    try {
        moviewriter::Movie movie;
        // With multi set, the three sections get the multi-section layout with its section table.
        movie.multi = true;
        const Icons icons = MakeIcons();
        for (const SectionPlan& plan : Plans()) movie.sections.push_back(MakeSection(plan, icons));
        if (argc == 3) {
            // argv[2] is the program and argv[1] the output, as in the usage line.
            moviewriter::AppendMovieToProgram(argv[2], argv[1], movie);
        } else {
            moviewriter::WriteFile(argv[1], moviewriter::BuildBytes(movie));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "makedemo: %s\n", e.what());
        return 1;
    }
    return 0;
}
