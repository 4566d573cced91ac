/*
 * Paints the two toolbar glyphs from text pictures, one letter per pixel mapped through a small
 * palette, and makes the grey disabled form of a glyph by reading its pixels back. Letters missing
 * from a palette, and pixels in the key colour, keep the transparent background, so the disabled
 * glyph has the same transparent colour as its source.
 */
#include "patch/Glyphs.h"

#include <string>
#include <vector>

namespace {

// One letter of a text picture and the colour it paints.
struct Ink {
    char key;
    TColor color;
};

// Paints rows of letters; every letter that is not in the palette is the
// transparent background.
void PaintRows(TBitmap& glyph, const std::vector<std::string>& rows,
               const std::vector<Ink>& palette) {
    // The width comes from the first row: shorter rows are padded with '.', which no palette here
    // maps, so it stays transparent, and longer rows are cut. No rows give a 0 x 0 bitmap.
    int h = static_cast<int>(rows.size());
    int w = h ? static_cast<int>(rows[0].size()) : 0;
    glyph.SetSize(w, h);
    TCanvas* c = glyph.Canvas();
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            TColor color = GlyphTransparentColor;
            char k = x < static_cast<int>(rows[y].size()) ? rows[y][x] : '.';
            // When a letter appears twice in a palette, the later entry wins.
            for (const Ink& ink : palette)
                if (ink.key == k) color = ink.color;
            c->SetPixel(x, y, color);
        }
    }
}

}  // namespace

void PaintTickGlyph(TBitmap& glyph) {
    PaintRows(glyph,
              {
                  "................",
                  "................",
                  "............##..",
                  "...........#ll#.",
                  "..........#lgg#.",
                  ".........#lgg#..",
                  "..##....#lgg#...",
                  ".#ll#..#lgg#....",
                  ".#lgg##lgg#.....",
                  "..#ggggggd#.....",
                  "...#ggggd#......",
                  "....#ggd#.......",
                  ".....#d#........",
                  "......#.........",
                  "................",
                  "................",
              },
              {{'#', 0x004000}, {'d', 0x008000}, {'g', 0x00C000}, {'l', 0x80FF80}});
}

void PaintExitGlyph(TBitmap& glyph) {
    PaintRows(
        glyph,
        {
            ".........###########.",
            ".........#bbkkkkkkk#.",
            ".........#bbbbkkkkk#.",
            ".........#bbbbbkkkk#.",
            "...#.....#bbbbbkkkk#.",
            "..#a#....#bbbbbkkkk#.",
            ".#aa######bbbbbkkkk#.",
            "#aaaaaaaaabbybbkkkk#.",
            "#aaaaaaaaabbybbkkkk#.",
            ".#aa######bbbbbkkkk#.",
            "..#a#....#bbbbbkkkk#.",
            "...#.....#bbbbbkkkk#.",
            ".........#bbbbbkkkk#.",
            ".........#bbbbkkkkk#.",
            ".........#bbkkkkkkk#.",
            ".........###########.",
        },
        {{'#', 0x203040}, {'b', 0x2060A0}, {'k', 0x404040}, {'y', 0x00D0FF}, {'a', 0xC06000}});
}

// The bottom-left pixel is taken as the transparent key and copied unchanged wherever it occurs.
// Other pixels become grey from 30/59/11 weights of red, green and blue, halved and lifted by 112,
// so black becomes 112 and white becomes 112 + 25500 / 200 = 239. This keeps the disabled glyph
// light. An empty glyph gives an empty result.
void PaintDisabledGlyph(const TBitmap& glyph, TBitmap& disabled) {
    int w = glyph.Width(), h = glyph.Height();
    disabled.SetSize(w, h);
    if (w == 0 || h == 0) return;
    TColor key = glyph.Pixel(0, h - 1);
    TCanvas* c = disabled.Canvas();
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            TColor p = glyph.Pixel(x, y);
            if (p == key) {
                c->SetPixel(x, y, key);
                continue;
            }
            // TColor holds red in the low byte and blue in the third byte.
            int r = p & 0xFF, g = (p >> 8) & 0xFF, b = (p >> 16) & 0xFF;
            int l = 112 + (r * 30 + g * 59 + b * 11) / 200;
            c->SetPixel(x, y, static_cast<TColor>(l | (l << 8) | (l << 16)));
        }
    }
}
