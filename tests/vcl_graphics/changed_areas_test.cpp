// The record of changed areas that a bitmap keeps for whoever copies it: every
// pixel a drawing call changes lies inside what the call records, a record
// that grows stays bounded, and loads and resizes count as the whole bitmap.
#include <gtest/gtest.h>

#include <QImage>

#include <functional>
#include <string>
#include <vector>

#include "bmp_builder.h"
#include "vcl/Classes.h"
#include "vcl/Graphics.h"
#include "vcl/QtAccess.h"

namespace {

// A whole record counts every pixel as inside. Otherwise the rectangles are half-open, so Rect(2,
// 5, 3, 8) holds x = 2 and y = 5 to 7 only.
bool Inside(const TChangedAreas& areas, int x, int y) {
    if (areas.Whole()) return true;
    for (const TRect& r : areas.Rects())
        if (x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom) return true;
    return false;
}

// Sums the area of each rectangle without removing overlaps, so the result is an upper bound on
// the pixels covered. The sum is 64-bit so large bitmaps cannot overflow it.
int64_t RecordedArea(const TChangedAreas& areas) {
    int64_t a = 0;
    for (const TRect& r : areas.Rects()) a += int64_t(r.Width()) * r.Height();
    return a;
}

// Writes the bytes into a memory stream and rewinds it to position 0 before handing it to the
// loader.
void Load(const std::vector<uint8_t>& file, const std::function<void(TStream&)>& load) {
    TMemoryStream s;
    s.Write(file.data(), static_cast<int32_t>(file.size()));
    s.SetPosition(0);
    load(s);
}

// A 6 x 6 icon of 32-bit pixels, opaque green.
TIcon& GreenIcon() {
    // The icon is static, so the file is built and loaded once. Later calls find the icon
    // non-empty and return it as it is.
    static TIcon icon;
    if (icon.Empty()) {
        using testbmp::Put16;
        using testbmp::Put32;
        std::vector<uint8_t> dib;
        Put32(dib, 40);
        Put32(dib, 6);
        Put32(dib, 12);  // colour rows and mask rows
        Put16(dib, 1);
        Put16(dib, 32);
        for (int i = 0; i < 6; ++i) Put32(dib, 0);
        for (int i = 0; i < 36; ++i) Put32(dib, 0xFF00FF00u);
        for (int i = 0; i < 6; ++i) Put32(dib, 0);  // mask rows: draw every pixel
        // The directory is 6 bytes of header plus one 16-byte entry, so the DIB begins at byte 22,
        // which is the offset written last.
        std::vector<uint8_t> file;
        Put16(file, 0);
        Put16(file, 1);
        Put16(file, 1);
        file.push_back(6);
        file.push_back(6);
        file.push_back(0);
        file.push_back(0);
        Put16(file, 1);
        Put16(file, 32);
        Put32(file, static_cast<uint32_t>(dib.size()));
        Put32(file, 22);
        file.insert(file.end(), dib.begin(), dib.end());
        Load(file, [](TStream& s) { icon.LoadFromStream(s); });
    }
    return icon;
}

struct DrawCase {
    std::string name;
    std::function<void(TCanvas&, TBitmap& source)> draw;
};

}  // namespace

// Each call on a grey 120 x 80 bitmap, some of them partly outside it: every
// changed pixel is inside the recorded rectangles, which stay within the
// bitmap, and the record is far from the whole bitmap.
TEST(ChangedAreas, EveryChangedPixelLiesInsideWhatTheCallRecords) {
    // The cases cover the canvas calls and two handle-level calls, StretchBlt and DrawIcon.
    // Positions such as (-5, -7), (112, 75) and x = 115 put part of the drawing outside the 120 x
    // 80 target.
    const std::vector<DrawCase> cases = {
        {"Draw", [](TCanvas& c, TBitmap& s) { c.Draw(30, 20, s); }},
        {"Draw past the left top", [](TCanvas& c, TBitmap& s) { c.Draw(-5, -7, s); }},
        {"Draw past the right bottom", [](TCanvas& c, TBitmap& s) { c.Draw(112, 75, s); }},
        {"StretchDraw", [](TCanvas& c, TBitmap& s) { c.StretchDraw(Rect(10, 10, 47, 29), s); }},
        {"CopyRect",
         [](TCanvas& c, TBitmap& s) {
             c.CopyRect(Rect(50, 40, 60, 48), *s.Canvas(), Rect(0, 0, 10, 8));
         }},
        {"Rectangle",
         [](TCanvas& c, TBitmap&) {
             c.Pen.Width = 3;
             c.Rectangle(70, 5, 100, 30);
         }},
        {"Ellipse with a wide pen",
         [](TCanvas& c, TBitmap&) {
             c.Brush.Style = bsClear;
             c.Pen.Width = 2;
             c.Pen.Color = clRed;
             c.Ellipse(40, 30, 70, 60);
         }},
        {"LineTo with a wide pen",
         [](TCanvas& c, TBitmap&) {
             c.Pen.Width = 4;
             c.MoveTo(5, 70);
             c.LineTo(60, 50);
         }},
        {"Polyline",
         [](TCanvas& c, TBitmap&) {
             c.Pen.Width = 2;
             c.Polyline({{10, 10}, {30, 12}, {20, 40}});
         }},
        {"TextOut bold CJK",
         [](TCanvas& c, TBitmap&) {
             c.Brush.Style = bsClear;
             c.Font.Name = "宋体";
             c.Font.SetSize(10);
             c.Font.Style = fsBold;
             c.Font.Color = clRed;
             c.TextOut(20, 30, "0:3/1:6 帧");
         }},
        {"TextOut italic with background",
         [](TCanvas& c, TBitmap&) {
             c.Brush.Color = clYellow;
             c.Font.SetSize(14);
             c.Font.Style = fsItalic | fsUnderline;
             c.Font.Color = clBlue;
             c.TextOut(3, 50, "Wfjy");
         }},
        {"FillRect",
         [](TCanvas& c, TBitmap&) {
             c.Brush.Color = clBlue;
             c.FillRect(Rect(-3, 60, 9, 90));
         }},
        {"SetPixel", [](TCanvas& c, TBitmap&) { c.SetPixel(119, 79, clRed); }},
        {"StretchBlt",
         [](TCanvas& c, TBitmap& s) {
             StretchBlt(c.Handle(), 60, 10, 33, 21, s.Canvas()->Handle(), 0, 0, 10, 8, SRCCOPY);
         }},
        {"DrawIcon",
         [](TCanvas& c, TBitmap&) { DrawIcon(c.Handle(), 115, 2, GreenIcon().Handle()); }},
    };
    for (const DrawCase& dc : cases) {
        SCOPED_TRACE(dc.name);
        // Each case gets a fresh target and source, so no record or pen setting carries over from
        // the case before.
        TBitmap target;
        target.SetSize(120, 80);
        target.Canvas()->Brush.Color = clGray;
        target.Canvas()->FillRect(Rect(0, 0, 120, 80));
        // Clearing after the grey fill leaves only the case's own drawing in the record. The red
        // fill below touches only the source.
        target.ClearChanges();
        TBitmap source;
        source.SetSize(10, 8);
        source.Canvas()->Brush.Color = clRed;
        source.Canvas()->FillRect(Rect(0, 0, 10, 8));
        // copy() takes a deep copy, so the draw that follows cannot change this reference image.
        const QImage before = QtImage(target).copy();

        dc.draw(*target.Canvas(), source);
        TChangedAreas areas;
        // TakeChanges moves the record out; the check below confirms this by finding the bitmap's
        // own record empty.
        target.TakeChanges(areas);
        ASSERT_FALSE(areas.Whole());
        ASSERT_FALSE(areas.Empty());
        EXPECT_TRUE(target.Changes().Empty());  // taken
        // Half the bitmap is 4800 pixels. Overlaps count twice in the sum, so the area actually
        // covered is no larger than this.
        EXPECT_LT(RecordedArea(areas), 120 * 80 / 2);
        // Rectangles must be clipped to the bitmap, even for the cases drawn partly outside it.
        for (const TRect& r : areas.Rects()) {
            EXPECT_GE(r.Left, 0);
            EXPECT_GE(r.Top, 0);
            EXPECT_LE(r.Right, 120);
            EXPECT_LE(r.Bottom, 80);
        }
        const QImage& after = QtImage(target);
        int changed = 0;
        for (int y = 0; y < 80; ++y)
            for (int x = 0; x < 120; ++x) {
                if (after.pixel(x, y) == before.pixel(x, y)) continue;
                ++changed;
                EXPECT_TRUE(Inside(areas, x, y)) << "changed pixel " << x << "," << y;
            }
        // Without at least one changed pixel, the containment check would pass for any record.
        EXPECT_GT(changed, 0);
    }
}

TEST(ChangedAreas, ADrawingOutsideTheBitmapRecordsNothingButStillReportsTheChange) {
    TBitmap target;
    target.SetSize(20, 20);
    target.ClearChanges();
    int reports = 0;
    target.Canvas()->OnChange = [&] { ++reports; };
    // Both calls fall wholly outside the 20 x 20 bitmap. The fill starts at 30, and the rectangle
    // ends at 0 with exclusive right and bottom edges.
    target.Canvas()->FillRect(Rect(30, 30, 40, 40));
    target.Canvas()->Rectangle(-1, -1, 0, 0);
    // OnChange still fires once per call, while the record stays empty.
    EXPECT_EQ(reports, 2);
    EXPECT_TRUE(target.Changes().Empty());
}

TEST(ChangedAreas, LoadsResizesAndRowWritesCountAsTheWholeBitmap) {
    const std::vector<std::pair<std::string, std::function<void(TBitmap&)>>> cases = {
        {"SetSize", [](TBitmap& b) { b.SetSize(30, 30); }},
        {"Assign",
         [](TBitmap& b) {
             TBitmap other;
             other.SetSize(3, 3);
             b.Assign(other);
         }},
        {"LoadFromStream",
         [](TBitmap& b) {
             const std::vector<std::vector<uint8_t>> rows(4, std::vector<uint8_t>(12, 0x40));
             Load(testbmp::Build(4, 4, 24, 0, {}, {}, rows),
                  [&](TStream& s) { b.LoadFromStream(s); });
         }},
        {"SetSizeForOverwrite", [](TBitmap& b) { b.SetSizeForOverwrite(20, 20); }},
        {"rows written, then Changed()",
         [](TBitmap& b) {
             // A direct row write is invisible to the record until Changed() is called. With no
             // rectangle given, Changed() marks the whole bitmap.
             b.ScanLine(3)[4] = 0xFF000000u;
             b.Canvas()->Changed();
         }},
    };
    for (const auto& [name, change] : cases) {
        SCOPED_TRACE(name);
        TBitmap b;
        b.SetSize(20, 20);
        b.ClearChanges();
        change(b);
        EXPECT_TRUE(b.Changes().Whole());
    }
}

TEST(ChangedAreas, RowsWrittenAndReportedAsARectangleRecordThatRectangle) {
    TBitmap b;
    b.SetSize(20, 20);
    b.ClearChanges();
    // Writes x = 2 on rows 5, 6 and 7, exactly the pixels of Rect(2, 5, 3, 8), so the record must
    // hold that one rectangle as given.
    for (int y = 5; y < 8; ++y) b.ScanLine(y)[2] = 0xFF000000u;
    b.Canvas()->Changed(Rect(2, 5, 3, 8));
    ASSERT_EQ(b.Changes().Rects().size(), 1u);
    EXPECT_EQ(b.Changes().Rects()[0], Rect(2, 5, 3, 8));
}

// Many small scattered draws: the record stays within its bound, still
// covers every drawn pixel, and a rectangle inside another adds nothing.
TEST(ChangedAreas, ManyRectanglesStayBoundedAndCoverEverything) {
    TBitmap b;
    b.SetSize(640, 480);
    b.ClearChanges();
    b.Canvas()->Brush.Color = clRed;
    std::vector<TRect> drawn;
    // Positions step by 97 and 61 modulo 620 and 460, so every 5 x 4 rectangle ends inside 640 x
    // 480. For i = 7, x = 679 % 620 = 59 and y = 427.
    for (int i = 0; i < 200; ++i) {
        const int x = (i * 97) % 620, y = (i * 61) % 460;
        drawn.push_back(Rect(x, y, x + 5, y + 4));
        b.Canvas()->FillRect(drawn.back());
    }
    const TChangedAreas& areas = b.Changes();
    ASSERT_FALSE(areas.Whole());
    // Merging must keep the list at or under kMaxRects, while the loops below check that no drawn
    // pixel was lost.
    EXPECT_LE(areas.Rects().size(), TChangedAreas::kMaxRects);
    for (const TRect& r : drawn)
        for (int y = r.Top; y < r.Bottom; ++y)
            for (int x = r.Left; x < r.Right; ++x)
                ASSERT_TRUE(Inside(areas, x, y)) << x << "," << y;

    TChangedAreas one;
    // The second argument is the pixel count of a 640 x 480 bitmap, 307200.
    one.Add(Rect(10, 10, 50, 50), 640 * 480);
    // Rect(20, 20, 30, 30) lies inside the first rectangle, so the count stays at 1.
    one.Add(Rect(20, 20, 30, 30), 640 * 480);
    ASSERT_EQ(one.Rects().size(), 1u);
    one.Add(Rect(0, 0, 60, 60), 640 * 480);  // takes the place of the smaller one
    ASSERT_EQ(one.Rects().size(), 1u);
    EXPECT_EQ(one.Rects()[0], Rect(0, 0, 60, 60));
}

TEST(ChangedAreas, BecomeTheWholeBitmapOnceTheyAddUpToIt) {
    TBitmap b;
    b.SetSize(100, 100);
    b.ClearChanges();
    b.Canvas()->Brush.Color = clRed;
    // This fill covers 6000 of the 10000 pixels, so the record is still a list of rectangles.
    b.Canvas()->FillRect(Rect(0, 0, 100, 60));
    EXPECT_FALSE(b.Changes().Whole());
    b.Canvas()->FillRect(Rect(0, 50, 100, 100));  // overlapping: 11000 px recorded
    EXPECT_TRUE(b.Changes().Whole());
}
