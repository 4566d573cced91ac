/*
 * Fuzz target for the .ico loader and DrawIcon. A TIcon first holds a known 2x2 icon, then
 * arbitrary bytes are loaded over it. A refusal must leave the 2x2 icon unchanged. An accepted
 * icon must be 1 to 1024 pixels on a side, with the XOR image and the AND mask each holding w * h
 * entries, and the stream must end inside the file. The icon is then drawn onto a fresh 16x12
 * bitmap at ten positions, some past every edge and one near INT_MIN. Every pixel outside the
 * icon's box must keep the background, and every pixel inside must be fully opaque.
 */
#include <QImage>

#include <climits>
#include <cstring>
#include <vector>

#include "tests/fuzz/FuzzTargets.h"
#include "vcl/Graphics.h"
#include "vcl/QtAccess.h"

namespace {

constexpr const char* kName = "fuzz_icon";

void Expect(bool ok, const char* what) { fuzz::Check(ok, kName, what); }

// A 2x2 32-bit icon: the one held before each load.
std::vector<uint8_t> SmallIcon() {
    std::vector<uint8_t> b = {0, 0, 1, 0, 1, 0,  // directory, one entry
                              2, 2, 0, 0, 1, 0, 32, 0, 64, 0, 0, 0, 22, 0, 0, 0};
    const uint8_t header[40] = {40, 0, 0, 0, 2, 0, 0, 0, 4, 0, 0, 0, 1, 0, 32, 0};
    b.insert(b.end(), header, header + 40);
    const uint8_t pixels[16] = {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 128, 10, 11, 12, 0};
    b.insert(b.end(), pixels, pixels + 16);
    b.insert(b.end(), 8, 0);  // mask rows
    return b;
}

// The background's alpha is 0xFF, so an inside pixel that DrawIcon leaves untouched still passes
// the alpha check. Only a pixel written with partial alpha fails it.
constexpr uint32_t kBackground = 0xFF336699u;
constexpr int kBitmapW = 16, kBitmapH = 12;

// Draws at (x, y) and checks that nothing outside the icon's box changed.
void DrawAt(const TIcon& icon, int x, int y) {
    TBitmap bitmap;
    bitmap.SetSize(kBitmapW, kBitmapH);
    QtImage(bitmap).fill(kBackground);
    Expect(DrawIcon(bitmap.Canvas()->Handle(), x, y, icon.Handle()),
           "DrawIcon failed on a loaded icon");
    Expect(bitmap.Width() == kBitmapW && bitmap.Height() == kBitmapH,
           "DrawIcon resized the bitmap");
    // x2 and y2 are computed in 64 bits because the positions reach INT_MIN + 1 and 100000. For x
    // = -100000 and width 2, x2 is -99998, so no column counts as inside.
    const int64_t x2 = int64_t(x) + icon.Width(), y2 = int64_t(y) + icon.Height();
    for (int py = 0; py < kBitmapH; ++py) {
        const auto* line = reinterpret_cast<const uint32_t*>(QtImage(bitmap).constScanLine(py));
        for (int px = 0; px < kBitmapW; ++px) {
            const bool inside = px >= x && px < x2 && py >= y && py < y2;
            if (!inside)
                Expect(line[px] == kBackground, "DrawIcon drew outside the icon's box");
            else
                Expect(line[px] >> 24 == 0xFF, "DrawIcon left a pixel without full alpha");
        }
    }
}

}  // namespace

int RunIconInput(const uint8_t* data, size_t size) {
    fuzz::AnswerMessageBoxes();
    if (size > INT32_MAX) return 0;
    // Built once per process and reused for every input.
    static const std::vector<uint8_t> small = SmallIcon();

    TIcon icon;
    {
        // Reloading the known icon before each input gives the baseline a refusal is compared
        // with; its 2x2 AND mask is the 4 entries checked below.
        TMemoryStream s;
        s.WriteBuffer(small.data(), static_cast<int32_t>(small.size()));
        s.SetPosition(0);
        icon.LoadFromStream(s);
    }
    const std::vector<uint32_t> before = icon.XorImage();

    TMemoryStream stream;
    if (size > 0) stream.WriteBuffer(data, static_cast<int32_t>(size));
    stream.SetPosition(0);
    try {
        icon.LoadFromStream(stream);
    } catch (const EInvalidGraphic&) {
        Expect(icon.Width() == 2 && icon.Height() == 2 && icon.XorImage() == before &&
                   icon.AndMask().size() == 4,
               "a refused icon changed what the icon held");
        return 0;
    }
    const int w = icon.Width(), h = icon.Height();
    Expect(w >= 1 && h >= 1 && w <= 1024 && h <= 1024, "icon size out of range");
    Expect(icon.XorImage().size() == size_t(w) * h && icon.AndMask().size() == size_t(w) * h,
           "icon pixels do not match its size");
    const int64_t pos = stream.Position();
    // An accepted file must have moved the stream at least 6 bytes and no further than its end.
    Expect(pos >= 6 && pos <= static_cast<int64_t>(size), "stream left outside the icon file");

    // {-w, -h} puts the box's far corner exactly at the origin. {kBitmapW, kBitmapH} starts it
    // just past the bottom right. {1 - w, kBitmapH - 1} leaves one column and one row overlapping.
    // The huge values probe coordinate arithmetic in DrawIcon.
    const int positions[][2] = {{0, 0},
                                {-3, -2},
                                {5, 4},
                                {kBitmapW - 2, kBitmapH - 1},
                                {-w, -h},
                                {kBitmapW, kBitmapH},
                                {1 - w, kBitmapH - 1},
                                {-100000, 3},
                                {3, 100000},
                                {INT_MIN + 1, INT_MIN + 1}};
    for (const auto& p : positions) DrawAt(icon, p[0], p[1]);
    return 0;
}
