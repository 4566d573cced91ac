// What the window shows when frame steps copy and paint only what changed:
// after many steps with cursor moves, click marks, a caption and the play
// time, the picture on the (offscreen) screen equals a full redraw of the
// same frame, in a window that shows the whole movie and in one that scrolls.
#include <gtest/gtest.h>

#include <QBackingStore>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/MMSystem.h"
#include "player/ControlWindow.h"
#include "player/PlayForm.h"
#include "tests/player_support/PlayerFixture.h"
#include "tests/support/CaseNames.h"
#include "tests/writer/MovieWriter.h"
#include "vcl/Classes.h"
#include "vcl/ExtCtrls.h"
#include "vcl/Forms.h"
#include "vcl/Graphics.h"
#include "vcl/QtAccess.h"
#include "vcl/StdCtrls.h"

namespace {

using moviewriter::Bytes;
using moviewriter::Movie;
using moviewriter::Section;

struct Scene {
    const char* name;
    int width, height;
    bool fits;  // the window shows the whole picture (else it scrolls)
};

// Blocks of 1 to 3 colours at places that move from frame to frame, the
// cursor wandering over the picture (now and then a new shape of another
// size, once without position), click marks of every kind, a caption and the
// play time; a key frame every 12 frames.
Section SceneSection(const Scene& sc) {
    Section s;
    s.name = "scene";
    s.settings = moviewriter::DefaultSettings();
    s.settings.showTime = 1;
    s.settings.clicksStored = 1;
    s.settings.drawClicks = 1;
    if (!sc.fits) s.settings.autoFit = 0;
    s.header = moviewriter::DefaultHeader(sc.width, sc.height, 400);  // 10 cursor ticks a frame
    moviewriter::SetCaption(s.header, "Wj caption");
    s.header.overlayX = sc.width / 3;
    s.header.overlayY = sc.height / 2;
    s.header.overlayColor = 0x00FF00;
    const Bytes small = moviewriter::MakeIconArgb(4, 4, 0xFF00FF00u);
    const Bytes large = moviewriter::MakeIconArgb(12, 9, 0xC0FF00FFu);
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    const int frames = 40;
    for (int n = 0; n < frames; ++n) {
        moviewriter::Frame f;
        f.key = n % 12 == 0;
        const int cx = static_cast<int>(next(static_cast<uint32_t>(sc.width - 10)));
        const int cy = static_cast<int>(next(static_cast<uint32_t>(sc.height - 10)));
        Bytes icon;
        if (n == 0 || f.key || n % 7 == 3) icon = n % 2 ? large : small;
        f.cursor = moviewriter::CursorShot{n == 17 ? -1000 : cx, n == 17 ? -1000 : cy, icon};
        if (f.key) {
            f.blocks.push_back(
                {0, 0, sc.width, sc.height,
                 playertest::SolidPicture(sc.width, sc.height, 0x203040u * (n + 1))});
        } else {
            const int blocks = 1 + static_cast<int>(next(3));
            for (int b = 0; b < blocks; ++b) {
                const int w = 5 + static_cast<int>(next(40)), h = 5 + static_cast<int>(next(30));
                const int x = static_cast<int>(next(static_cast<uint32_t>(sc.width - w)));
                const int y = static_cast<int>(next(static_cast<uint32_t>(sc.height - h)));
                f.blocks.push_back({x, y, x + w, y + h,
                                    playertest::SolidPicture(w, h, 0x010101u * next(0xFFFFFF))});
            }
        }
        s.frames.push_back(f);
        if (n % 5 == 2) s.clicks.push_back({n, cx + 3, cy + 3, 1 + n % 3});
    }
    return s;
}

// The player opened on a movie, with the window's picture as the screen holds
// it, as a fresh paint gives it and as Image1 holds it.
class DisplayTest : public playertest::PlayerTest {
protected:
    void Open(const Movie& movie) {
        mmtest::FailSetEvent(-1);  // no timer runs: every tick is the test's
        ASSERT_TRUE(StartPlayer(movie));
        ShowMain();
        ASSERT_NE(PlayForm, nullptr);
        boxes.clear();
    }

    // What the screen holds where Image1 is: the window's backing store, as
    // the paints left it.
    static QImage OnScreen() {
        QWidget* image = QtWidget(PlayForm->Image1);
        QWidget* top = image->window();
        const QPoint at = image->mapTo(top, QPoint(0, 0));
        return top->screen()
            ->grabWindow(top->winId(), at.x(), at.y(), image->width(), image->height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }

    // Image1 painted whole, afresh.
    static QImage FullPaint() {
        return QtWidget(PlayForm->Image1)->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }

    static QImage Picture() { return QtImage(*PlayForm->Image1->Bitmap()).copy(); }
};

class PartialDisplayTest : public DisplayTest, public ::testing::WithParamInterface<Scene> {};

TEST_P(PartialDisplayTest, ScreenAfterManyPartialStepsEqualsAFullRedrawOfTheFrame) {
    const Scene sc = GetParam();
    const Movie movie = [&] {
        Movie m;
        m.sections.push_back(SceneSection(sc));
        return m;
    }();
    Open(movie);
    if (sc.fits) {
        ASSERT_EQ(PlayForm->Image1->Width(), sc.width);
    } else {
        ASSERT_LT(PlayForm->Image1->Width(), sc.width);
    }
    ASSERT_EQ(PlayForm->FFitToWindow, 0);
    Pump();

    // Frames up to 33, each step followed by the paint, the cursor's ticks up
    // to the next frame and their paint.
    const int last = 33;
    int viewMoves = 0;
    int32_t viewX = 0, viewY = 0;
    while (true) {
        viewX = PlayForm->FViewX;
        viewY = PlayForm->FViewY;
        FrameStep();
        if (PlayForm->FViewX != viewX || PlayForm->FViewY != viewY) ++viewMoves;
        Pump();
        ASSERT_TRUE(OnScreen() == Picture())
            << "after the step of frame " << PlayForm->FCurrentFrame - 1;
        if (PlayForm->FCurrentFrame > last) break;
        for (int t = 0; t < 9; ++t) CursorTimerProc(0, 0, 0, 0, 0);
        Pump();
        ASSERT_TRUE(OnScreen() == Picture())
            << "after the cursor of frame " << PlayForm->FCurrentFrame - 1;
    }
    ASSERT_EQ(PlayForm->FCurrentFrame, last + 1);
    // Some steps scrolled, the others were partial.
    if (!sc.fits) {
        EXPECT_GT(viewMoves, 2);
    }
    const QImage afterSteps = OnScreen();
    EXPECT_TRUE(afterSteps == FullPaint());
    const std::vector<TColor> frameAfterSteps = [&] {
        std::vector<TColor> px;
        for (int y = 0; y < sc.height; ++y)
            for (int x = 0; x < sc.width; ++x) px.push_back(PlayForm->FFrame->Pixel(x, y));
        return px;
    }();

    // The same frame once more, reached by the control window's jump: the
    // picture rebuilt and shown whole, from the view the steps had before it.
    EndRun();
    Open(movie);
    PlayForm->FViewX = viewX;
    PlayForm->FViewY = viewY;
    ControlForm->Edit1->SetText(std::to_string(last + 1));
    ControlForm->Button10Click(ControlForm->Button10);
    Pump();
    ASSERT_EQ(PlayForm->FCurrentFrame, last + 1);
    std::vector<TColor> frameAfterJump;
    for (int y = 0; y < sc.height; ++y)
        for (int x = 0; x < sc.width; ++x) frameAfterJump.push_back(PlayForm->FFrame->Pixel(x, y));
    ASSERT_TRUE(frameAfterJump == frameAfterSteps);
    const QImage afterJump = OnScreen();
    EXPECT_TRUE(afterJump == FullPaint());
    ASSERT_EQ(afterJump.size(), afterSteps.size());
    int x0 = afterJump.width(), y0 = afterJump.height(), x1 = -1, y1 = -1;
    for (int y = 0; y < afterJump.height(); ++y)
        for (int x = 0; x < afterJump.width(); ++x)
            if (afterJump.pixel(x, y) != afterSteps.pixel(x, y)) {
                x0 = std::min(x0, x);
                y0 = std::min(y0, y);
                x1 = std::max(x1, x);
                y1 = std::max(y1, y);
            }
    EXPECT_EQ(x1, -1) << "pixels differ within (" << x0 << ", " << y0 << ") - (" << x1 << ", " << y1
                      << ")";
}

INSTANTIATE_TEST_SUITE_P(Windows, PartialDisplayTest,
                         ::testing::Values(Scene{"whole", 320, 240, true},
                                           Scene{"scrolling", 1600, 1200, false}),
                         testsupport::CaseName());

// A window that the window system asks to paint again (an expose) gets the
// whole picture, whatever the steps painted before.
TEST_F(PartialDisplayTest, AnExposeRepaintsEveryPixelItAsksFor) {
    Open([] {
        Movie m;
        m.sections.push_back(SceneSection(Scene{"whole", 320, 240, true}));
        return m;
    }());
    for (int i = 0; i < 5; ++i) FrameStep();
    Pump();
    QWidget* image = QtWidget(PlayForm->Image1);
    // Spoil what the backing store holds, then ask for the repaint an expose
    // brings.
    image->window()->backingStore()->beginPaint(QRegion(image->window()->rect()));
    {
        QPainter spoil(image->window()->backingStore()->paintDevice());
        spoil.fillRect(image->window()->rect(), Qt::magenta);
    }
    image->window()->backingStore()->endPaint();
    ASSERT_FALSE(OnScreen() == Picture());
    image->repaint();
    EXPECT_TRUE(OnScreen() == Picture());
}

// ---- Cursor shapes of different sizes ----

enum class Shape { Small, Large, Wide };

// Each shape in its own colour; Large is taller and wider than Small, Wide
// wider and less tall than Large.
Bytes ShapeIcon(Shape shape) {
    switch (shape) {
    case Shape::Small: return moviewriter::MakeIconArgb(4, 4, 0xFF00FF00u);
    case Shape::Large: return moviewriter::MakeIconArgb(12, 9, 0xC0FF00FFu);
    case Shape::Wide: return moviewriter::MakeIconArgb(16, 3, 0xFF00FFFFu);
    }
    return {};
}

enum class Display {
    Scrolled,          // the whole picture in the window, unstretched
    ScrolledView,      // a picture larger than the window: the view follows the cursor
    Stretched,         // stretched, at the picture's own size
    StretchedSmaller,  // stretched into a window smaller than the picture
};

struct ShapeCase {
    const char* name;
    Display display;
    // The frames that bring a new shape, in order, from frame 0.
    std::vector<std::pair<int, Shape>> shapes;
};

constexpr int kShapeFrames = 8;
// The cursor ticks between two frames that move the cursor: at 400 ms a frame
// has ten, the step takes one, and the last of the nine left draws nothing.
constexpr int kMovingTicks = 8;

bool BigPicture(const ShapeCase& c) { return c.display == Display::ScrolledView; }
bool StretchedDisplay(const ShapeCase& c) {
    return c.display == Display::Stretched || c.display == Display::StretchedSmaller;
}

// Frame n's cursor position: 18 right and 9 down a frame, so that each of the
// nine ticks to the next frame moves it by exactly (2, 1).
TPoint ShapeCursorAt(const ShapeCase& c, int n) {
    const TPoint origin = BigPicture(c) ? TPoint(1300, 1000) : TPoint(8, 4);
    return TPoint(origin.X + 18 * n, origin.Y + 9 * n);
}

// The shape in use once frame n has been read.
Shape ShapeAt(const ShapeCase& c, int n) {
    Shape shape = c.shapes.front().second;
    for (const auto& [frame, s] : c.shapes)
        if (frame <= n) shape = s;
    return shape;
}

// Frame 0 is the whole picture in one colour; frame 1 puts blocks of two
// colours under the cursor's path, and later frames change no pixel: every
// frame's picture is the one frame 1 leaves. The cursor moves on every frame
// and takes the case's shapes.
Section ShapeSection(const ShapeCase& c) {
    Section s;
    s.name = "shapes";
    s.settings = moviewriter::DefaultSettings();
    if (BigPicture(c)) s.settings.autoFit = 0;
    const int width = BigPicture(c) ? 1600 : 160;
    const int height = BigPicture(c) ? 1200 : 96;
    s.header = moviewriter::DefaultHeader(width, height, 400);
    for (int n = 0; n < kShapeFrames; ++n) {
        moviewriter::Frame f;
        f.key = n == 0;
        Bytes icon;
        for (const auto& [frame, shape] : c.shapes)
            if (frame == n) icon = ShapeIcon(shape);
        const TPoint at = ShapeCursorAt(c, n);
        f.cursor = moviewriter::CursorShot{at.X, at.Y, icon};
        if (n == 0) {
            f.blocks.push_back(
                {0, 0, width, height, playertest::SolidPicture(width, height, 0x304050u)});
        } else if (n == 1) {
            for (int i = 0; i < kShapeFrames; ++i) {
                const TPoint p = ShapeCursorAt(c, i);
                f.blocks.push_back({p.X - 3, p.Y - 2, p.X + 5, p.Y + 10,
                                    playertest::SolidPicture(8, 12, 0xC08020u + 0x100810u * i)});
                f.blocks.push_back({p.X + 5, p.Y - 2, p.X + 14, p.Y + 10,
                                    playertest::SolidPicture(9, 12, 0x2040C0u + 0x081008u * i)});
            }
        }
        s.frames.push_back(f);
    }
    return s;
}

// The picture Image1 must hold with a cursor of one of the shapes on it.
class ShapeDisplayTest : public DisplayTest {
protected:
    static std::unique_ptr<TIcon> LoadIcon(Shape shape) {
        const Bytes bytes = ShapeIcon(shape);
        TMemoryStream stream;
        stream.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
        stream.SetPosition(0);
        auto icon = std::make_unique<TIcon>();
        icon->LoadFromStream(stream);
        return icon;
    }

    // What Image1 must hold: the frame drawn whole, at the view or stretched
    // to Image1, with the icon at `at` (picture coordinates).
    static QImage Expected(const TBitmap& frame, const TIcon& icon, TPoint at, bool stretched) {
        const int iw = PlayForm->Image1->Width();
        const int ih = PlayForm->Image1->Height();
        TBitmap picture;
        picture.SetSize(iw, ih);
        if (stretched) {
            TBitmap withCursor;
            withCursor.SetSize(frame.Width(), frame.Height());
            withCursor.Canvas()->Draw(0, 0, frame);
            DrawIcon(withCursor.Canvas()->Handle(), at.X, at.Y, icon.Handle());
            SetStretchBltMode(picture.Canvas()->Handle(),
                              GetStretchBltMode(PlayForm->Image1->Canvas()->Handle()));
            StretchBlt(picture.Canvas()->Handle(), 0, 0, iw, ih, withCursor.Canvas()->Handle(), 0,
                       0, frame.Width(), frame.Height(), SRCCOPY);
        } else {
            const int vx = PlayForm->FViewX;
            const int vy = PlayForm->FViewY;
            picture.Canvas()->Draw(-vx, -vy, frame);
            DrawIcon(picture.Canvas()->Handle(), at.X - vx, at.Y - vy, icon.Handle());
        }
        return QtImage(picture).copy();
    }

    // Equal pictures, or where they differ.
    static ::testing::AssertionResult Same(const QImage& got, const QImage& want) {
        if (got.size() != want.size())
            return ::testing::AssertionFailure()
                   << "size " << got.width() << " x " << got.height() << ", expected "
                   << want.width() << " x " << want.height();
        int x0 = got.width(), y0 = got.height(), x1 = -1, y1 = -1;
        for (int y = 0; y < got.height(); ++y)
            for (int x = 0; x < got.width(); ++x)
                if ((got.pixel(x, y) & 0xFFFFFFu) != (want.pixel(x, y) & 0xFFFFFFu)) {
                    x0 = std::min(x0, x);
                    y0 = std::min(y0, y);
                    x1 = std::max(x1, x);
                    y1 = std::max(y1, y);
                }
        if (x1 < 0) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "pixels differ within (" << x0 << ", " << y0
                                             << ") - (" << x1 << ", " << y1 << ")";
    }
};

class CursorShapeTest : public ShapeDisplayTest, public ::testing::WithParamInterface<ShapeCase> {};

// Through frame steps and the cursor ticks between them, while the cursor
// changes to shapes of other sizes, Image1 and the screen hold exactly the
// frame drawn whole with the current shape where the cursor is; the
// stretched display leaves the frame bitmap without a trace of the cursor.
TEST_P(CursorShapeTest, PictureIsTheFrameDrawnWholeWithTheCurrentShape) {
    const ShapeCase c = GetParam();
    Open([&] {
        Movie m;
        m.sections.push_back(ShapeSection(c));
        return m;
    }());
    ASSERT_EQ(PlayForm->FFitToWindow, 0);
    ASSERT_EQ(PlayForm->FCurrentFrame, 2);
    ASSERT_EQ(PlayForm->FGate.FCursorSteps(), 10);
    // The scrolled display never draws the cursor into the frame bitmap: what
    // it holds now is the picture of every frame to come.
    TBitmap frame;
    frame.SetSize(PlayForm->FFrame->Width(), PlayForm->FFrame->Height());
    frame.Canvas()->Draw(0, 0, *PlayForm->FFrame);
    switch (c.display) {
    case Display::Scrolled: ASSERT_EQ(PlayForm->Image1->Width(), frame.Width()); break;
    case Display::ScrolledView: ASSERT_LT(PlayForm->Image1->Width(), frame.Width()); break;
    case Display::Stretched:
        ASSERT_EQ(PlayForm->Image1->Width(), frame.Width());
        PlayForm->FFitToWindow = 1;
        break;
    case Display::StretchedSmaller:
        PlayForm->SetClientWidth(100);
        PlayForm->SetClientHeight(60);
        Pump();
        ASSERT_EQ(PlayForm->FFitToWindow, 1);
        ASSERT_LT(PlayForm->Image1->Width(), frame.Width());
        break;
    }
    const bool stretched = StretchedDisplay(c);
    std::array<std::unique_ptr<TIcon>, 3> icons;
    for (Shape shape : {Shape::Small, Shape::Large, Shape::Wide})
        icons[static_cast<size_t>(shape)] = LoadIcon(shape);

    for (int n = 2; n < kShapeFrames; ++n) {
        FrameStep();
        ASSERT_EQ(PlayForm->FCurrentFrame, n + 1);
        const TIcon& icon = *icons[static_cast<size_t>(ShapeAt(c, n))];
        const TPoint at = ShapeCursorAt(c, n);
        if (stretched) {
            ASSERT_TRUE(Same(QtImage(*PlayForm->FFrame), QtImage(frame)))
                << "frame bitmap after the step of frame " << n;
        }
        const QImage shown = Expected(frame, icon, at, stretched);
        ASSERT_TRUE(Same(Picture(), shown)) << "after the step of frame " << n;
        Pump();
        ASSERT_TRUE(Same(OnScreen(), shown)) << "screen after the step of frame " << n;
        // The last frame has no next position: its cursor rests. The
        // stretched display moves nothing between frames.
        const bool moves = !stretched && n + 1 < kShapeFrames;
        for (int t = 1; t <= kMovingTicks + 1; ++t) {
            CursorTimerProc(0, 0, 0, 0, 0);
            const int k = moves ? std::min(t, kMovingTicks) : 0;
            const QImage want = Expected(frame, icon, TPoint(at.X + 2 * k, at.Y + k), stretched);
            ASSERT_TRUE(Same(Picture(), want)) << "frame " << n << ", cursor tick " << t;
            Pump(1);
            ASSERT_TRUE(Same(OnScreen(), want)) << "screen at frame " << n << ", cursor tick " << t;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, CursorShapeTest,
    ::testing::Values(
        ShapeCase{
            "ScrolledSmallThenLarge", Display::Scrolled, {{0, Shape::Small}, {3, Shape::Large}}},
        ShapeCase{"ScrolledSmallLargeSmall",
                  Display::Scrolled,
                  {{0, Shape::Small}, {3, Shape::Large}, {5, Shape::Small}}},
        ShapeCase{"ScrolledSmallLargeWide",
                  Display::Scrolled,
                  {{0, Shape::Small}, {3, Shape::Large}, {5, Shape::Wide}}},
        ShapeCase{
            "ScrolledLargeThenSmall", Display::Scrolled, {{0, Shape::Large}, {3, Shape::Small}}},
        ShapeCase{"ScrolledViewSmallLargeSmall",
                  Display::ScrolledView,
                  {{0, Shape::Small}, {3, Shape::Large}, {5, Shape::Small}}},
        ShapeCase{
            "StretchedSmallThenLarge", Display::Stretched, {{0, Shape::Small}, {3, Shape::Large}}},
        ShapeCase{"StretchedSmallLargeSmall",
                  Display::Stretched,
                  {{0, Shape::Small}, {3, Shape::Large}, {5, Shape::Small}}},
        ShapeCase{"StretchedSmallerSmallLargeWide",
                  Display::StretchedSmaller,
                  {{0, Shape::Small}, {3, Shape::Large}, {5, Shape::Wide}}}),
    testsupport::CaseName());

// ---- Layouts of Image1 ----

enum class Relayout { ShrinkAndGrow, FullScreenAndBack };

struct RelayoutCase {
    const char* name;
    Display display;
    Relayout change;
    bool paused = false;
};

void PrintTo(const RelayoutCase& c, std::ostream* out) { *out << c.name; }

class RelayoutTest : public ShapeDisplayTest, public ::testing::WithParamInterface<RelayoutCase> {};

// A layout gives Image1 a bitmap of its new size that keeps only what the old
// one shared with it; the frame on screen is drawn into it whole again, with
// the cursor where its ticks had moved it, and the next tick goes on from
// there. Every intermediate size of a change (a smaller window, the steps of
// the full-screen toggle) would otherwise leave a cut picture.
TEST_P(RelayoutTest, ShowsTheWholeFrameAfterEveryLayout) {
    const RelayoutCase& rc = GetParam();
    const ShapeCase c{rc.name, rc.display, {{0, Shape::Small}}};
    Open([&] {
        Movie m;
        m.sections.push_back(ShapeSection(c));
        return m;
    }());
    TBitmap frame;
    frame.SetSize(PlayForm->FFrame->Width(), PlayForm->FFrame->Height());
    frame.Canvas()->Draw(0, 0, *PlayForm->FFrame);
    if (rc.display == Display::StretchedSmaller) {
        PlayForm->SetClientWidth(100);
        PlayForm->SetClientHeight(60);
        Pump();
    }
    const bool stretched = StretchedDisplay(c);
    ASSERT_EQ(PlayForm->FFitToWindow, stretched ? 1 : 0);
    const std::unique_ptr<TIcon> icon = LoadIcon(Shape::Small);
    const int n = 2;
    FrameStep();
    ASSERT_EQ(PlayForm->FCurrentFrame, n + 1);
    // The cursor on its way to the next frame.
    const int ticks = stretched ? 0 : 4;
    for (int t = 0; t < ticks; ++t) CursorTimerProc(0, 0, 0, 0, 0);
    if (rc.paused) PlayForm->N6Click(PlayForm);
    const TPoint at = ShapeCursorAt(c, n);
    // A clipped picture is stretched when the section asks for auto-fit; the
    // stretched display draws the cursor where the frame has it.
    auto looks = [&](const std::string& when) {
        const bool now = PlayForm->FFitToWindow == 1;
        const int k = now ? 0 : ticks;
        // The view lies inside the frame: the picture fills Image1.
        if (!now) {
            EXPECT_GE(PlayForm->FViewX, 0) << when;
            EXPECT_GE(PlayForm->FViewY, 0) << when;
            EXPECT_LE(PlayForm->FViewX + PlayForm->Image1->Width(), frame.Width()) << when;
            EXPECT_LE(PlayForm->FViewY + PlayForm->Image1->Height(), frame.Height()) << when;
        }
        const QImage want = Expected(frame, *icon, TPoint(at.X + 2 * k, at.Y + k), now);
        EXPECT_TRUE(Same(Picture(), want)) << when;
        Pump();
        EXPECT_TRUE(Same(OnScreen(), want)) << "screen " << when;
    };
    const int cw = PlayForm->ClientWidth(), ch = PlayForm->ClientHeight();
    switch (rc.change) {
    case Relayout::ShrinkAndGrow:
        PlayForm->SetClientWidth(cw / 2);
        PlayForm->SetClientHeight(ch / 2);
        ASSERT_EQ(PlayForm->Image1->Width(), std::min(cw / 2, frame.Width()));
        looks("in the smaller window");
        PlayForm->SetClientWidth(cw);
        PlayForm->SetClientHeight(ch);
        looks("back at the first size");
        break;
    case Relayout::FullScreenAndBack:
        PlayForm->N1Click(PlayForm);

        ASSERT_EQ(PlayForm->ClientWidth(), 1024);
        looks("in full screen");
        PlayForm->N1Click(PlayForm);
        ASSERT_EQ(PlayForm->ClientWidth(), cw);
        looks("back in the window");
        break;
    }
    // The next tick moves the cursor on from where the redraw put it.
    CursorTimerProc(0, 0, 0, 0, 0);
    const int k = stretched || rc.paused ? ticks : ticks + 1;
    EXPECT_TRUE(Same(Picture(), Expected(frame, *icon, TPoint(at.X + 2 * k, at.Y + k), stretched)))
        << "after the next cursor tick";
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, RelayoutTest,
    ::testing::Values(
        RelayoutCase{"ScrolledShrunkAndGrown", Display::Scrolled, Relayout::ShrinkAndGrow},
        RelayoutCase{"ScrolledViewShrunkAndGrown", Display::ScrolledView, Relayout::ShrinkAndGrow},
        RelayoutCase{"StretchedShrunkAndGrown", Display::StretchedSmaller, Relayout::ShrinkAndGrow},
        RelayoutCase{"ScrolledViewFullScreenAndBack", Display::ScrolledView,
                     Relayout::FullScreenAndBack},
        RelayoutCase{"ScrolledViewFullScreenAndBackPaused", Display::ScrolledView,
                     Relayout::FullScreenAndBack, true}),
    testsupport::CaseName());

}  // namespace
