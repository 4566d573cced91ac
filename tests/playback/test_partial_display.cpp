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
#include <cstdint>
#include <string>
#include <vector>

#include "platform/MMSystem.h"
#include "player/ControlWindow.h"
#include "player/PlayForm.h"
#include "tests/player_support/PlayerFixture.h"
#include "tests/support/CaseNames.h"
#include "tests/writer/MovieWriter.h"
#include "vcl/ExtCtrls.h"
#include "vcl/Forms.h"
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
            f.blocks.push_back({0, 0, sc.width, sc.height,
                                playertest::SolidPicture(sc.width, sc.height, 0x203040u * (n + 1))});
        } else {
            const int blocks = 1 + static_cast<int>(next(3));
            for (int b = 0; b < blocks; ++b) {
                const int w = 5 + static_cast<int>(next(40)), h = 5 + static_cast<int>(next(30));
                const int x = static_cast<int>(next(static_cast<uint32_t>(sc.width - w)));
                const int y = static_cast<int>(next(static_cast<uint32_t>(sc.height - h)));
                f.blocks.push_back(
                    {x, y, x + w, y + h, playertest::SolidPicture(w, h, 0x010101u * next(0xFFFFFF))});
            }
        }
        s.frames.push_back(f);
        if (n % 5 == 2) s.clicks.push_back({n, cx + 3, cy + 3, 1 + n % 3});
    }
    return s;
}

class PartialDisplayTest : public playertest::PlayerTest,
                           public ::testing::WithParamInterface<Scene> {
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
        ASSERT_TRUE(OnScreen() == Picture()) << "after the step of frame " << PlayForm->FCurrentFrame - 1;
        if (PlayForm->FCurrentFrame > last) break;
        for (int t = 0; t < 9; ++t) CursorTimerProc(0, 0, 0, 0, 0);
        Pump();
        ASSERT_TRUE(OnScreen() == Picture()) << "after the cursor of frame " << PlayForm->FCurrentFrame - 1;
    }
    ASSERT_EQ(PlayForm->FCurrentFrame, last + 1);
    if (!sc.fits) EXPECT_GT(viewMoves, 2);  // some steps scrolled, the others were partial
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
    EXPECT_EQ(x1, -1) << "pixels differ within (" << x0 << ", " << y0 << ") - (" << x1 << ", "
                      << y1 << ")";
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

}  // namespace
