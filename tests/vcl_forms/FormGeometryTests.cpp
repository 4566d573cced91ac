// A form's geometry while a window manager answers in the orders it may
// answer in: a window system of the test's own takes the form's requests,
// and each case plays the manager's answers (geometry, frame reports, state
// changes) in its own order. Each case asserts the sizes the form reports
// after every answer, what OnResize heard, and where the form ends up.
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "Fixture.h"
#include "tests/support/CaseNames.h"

// Rectangles in failure messages.
void PrintTo(const TRect& r, std::ostream* out) {
    *out << "(" << r.Left << ", " << r.Top << ") - (" << r.Right << ", " << r.Bottom << ")";
}

namespace {

using Size = std::pair<int, int>;

// The window manager of a test: it records what the form asks and answers
// only what the test tells it to.
class ScriptedWindowSystem : public TWindowSystem {
public:
    explicit ScriptedWindowSystem(TWindowAnswers& answers) : answers(answers) {}
    void Request(const TWindowRequest& r) override { requests.push_back(r); }
    std::optional<TRect> KnownFrame(TFormBorderStyle, TShowState) const override {
        return std::nullopt;
    }
    TWindowAnswers& answers;
    std::vector<TWindowRequest> requests;
};

// The answers of a case.
struct Geometry {
    TRect client;
};
struct Frame {
    TRect margins;
    TShowState state;
};
struct State {
    TShowState state;
};
// The form's own doing between answers (the full-screen toggle's steps).
struct Act {
    void (*change)(TForm&);
};
using Step = std::variant<Geometry, Frame, State, Act>;

enum class Start { FullScreen, Maximized, CentredWindow };

struct OrderCase {
    const char* name;
    Start start;
    std::vector<Step> steps;
    std::vector<Size> resizes;  // what OnResize heard, in order
    TRect client;               // where the client area ends up
    TRect bounds;               // and the frame around it
    // A size the form must never report: one the manager showed the window
    // at in another state, or that a later request replaced.
    std::optional<Size> never = std::nullopt;
    // What the last request asks for, when not where the window ends up.
    std::optional<TRect> asked = std::nullopt;
};

void PrintTo(const OrderCase& c, std::ostream* out) { *out << c.name; }

const TRect kScreen(0, 0, 1024, 768);
// The frame the manager draws around a normal window (unlike the one this
// layer assumes, 4, 23, 4, 4), and around a maximized one (openbox's: the
// borders go, the caption stays).
const TRect kNormalFrame(40, 60, 0, 0);
const TRect kMaximizedFrame(0, 19, 0, 0);
const TRect kNone(0, 0, 0, 0);
// The form's designed place and size, where the manager first puts it.
const TRect kDesigned(171, 163, 171 + 550, 163 + 269);
const TRect kDesignedFramed(171, 183, 171 + 550, 183 + 269);
const TRect kMaximizedClient(0, 19, 1024, 768);
// 800 x 600 centred on the screen with the manager's frame around it: outer
// 840 x 660 at ((1024 - 840) / 2, (768 - 660) / 2) = (92, 54).
const TRect kCentred(132, 114, 932, 714);
const TRect kCentredOuter(92, 54, 932, 714);
// ... and with the frame this layer assumes before a report: outer 808 x 627
// at (108, 70).
const TRect kCentredAssumed(112, 93, 912, 693);

class FormGeometryOrder : public VclTest, public ::testing::WithParamInterface<OrderCase> {
protected:
    void SetUp() override {
        VclTest::SetUp();
        SetWindowSystemFactoryForTesting([this](TForm&, TWindowAnswers& answers) {
            auto system = std::make_unique<ScriptedWindowSystem>(answers);
            wm = system.get();
            return system;
        });
        form.reset(NewForm<TForm>(Application));
        // The player's main window as designed: borderless, 550 x 269 at
        // (171, 163).
        form->SetBorderStyle(bsNone);
        form->SetLeft(171);
        form->SetTop(163);
        form->SetClientWidth(550);
        form->SetClientHeight(269);
    }
    void TearDown() override {
        form.reset();
        SetWindowSystemFactoryForTesting(nullptr);
        VclTest::TearDown();
    }

    void Play(const Step& step) {
        if (auto* g = std::get_if<Geometry>(&step)) wm->answers.GeometryGiven(g->client);
        if (auto* f = std::get_if<Frame>(&step)) wm->answers.FrameReported(f->margins, f->state);
        if (auto* s = std::get_if<State>(&step)) wm->answers.StateGiven(s->state);
        if (auto* a = std::get_if<Act>(&step)) a->change(*form);
    }

    std::unique_ptr<TForm> form;
    ScriptedWindowSystem* wm = nullptr;
};

TEST_P(FormGeometryOrder, ReportsOnlySizesGivenInTheStateAskedFor) {
    const OrderCase& c = GetParam();
    switch (c.start) {
    case Start::FullScreen: form->SetWindowState(wsMaximized); break;
    case Start::Maximized:
        form->SetBorderStyle(bsSizeable);
        form->SetWindowState(wsMaximized);
        break;
    case Start::CentredWindow:
        form->SetBorderStyle(bsSizeable);
        form->SetClientWidth(800);
        form->SetClientHeight(600);
        form->SetPosition(poDesktopCenter);
        break;
    }
    std::vector<Size> heard;
    form->OnResize = [&](TObject*) {
        heard.emplace_back(form->ClientWidth(), form->ClientHeight());
    };
    form->Show();
    ASSERT_FALSE(wm->requests.empty());
    int n = 0;
    for (const Step& step : c.steps) {
        Play(step);
        ++n;
        if (c.never) {
            EXPECT_NE(Size(form->ClientWidth(), form->ClientHeight()), *c.never)
                << "reported after answer " << n;
            for (const Size& s : heard) EXPECT_NE(s, *c.never) << "heard after answer " << n;
        }
    }
    EXPECT_EQ(heard, c.resizes);
    const TRect m = form->FrameMargins();
    const TRect client(form->Left() + m.Left, form->Top() + m.Top,
                       form->Left() + m.Left + form->ClientWidth(),
                       form->Top() + m.Top + form->ClientHeight());
    EXPECT_EQ(client, c.client);
    EXPECT_EQ(form->BoundsRect(), c.bounds);
    // A window the form places: the last request asks for where it ends up.
    if (form->WindowState() == wsNormal) {
        EXPECT_EQ(wm->requests.back().client, c.asked.value_or(c.client));
    }
}

void LeaveFullScreen(TForm& f) {
    f.SetWindowState(wsNormal);
    f.SetBorderStyle(bsSizeable);
    f.SetClientWidth(800);
    f.SetClientHeight(600);
    f.SetPosition(poDesktopCenter);
}

void EnterFullScreen(TForm& f) {
    f.SetBorderStyle(bsNone);
    f.SetWindowState(wsMaximized);
}

INSTANTIATE_TEST_SUITE_P(
    Orders, FormGeometryOrder,
    ::testing::Values(
        // Full screen: the state first, then the frame (none) and the size.
        OrderCase{.name = "FrameReportBeforeTheFullScreenConfigure",
                  .start = Start::FullScreen,
                  .steps = {State{TShowState::FullScreen}, Frame{kNone, TShowState::FullScreen},
                            Geometry{kScreen}},
                  .resizes = {{1024, 768}},
                  .client = kScreen,
                  .bounds = kScreen,
                  .never = Size{550, 269}},
        OrderCase{.name = "FrameReportAfterTheFullScreenConfigure",
                  .start = Start::FullScreen,
                  .steps = {State{TShowState::FullScreen}, Geometry{kScreen},
                            Frame{kNone, TShowState::FullScreen}},
                  .resizes = {{1024, 768}},
                  .client = kScreen,
                  .bounds = kScreen,
                  .never = Size{550, 269}},
        OrderCase{.name = "FrameReportedTwice",
                  .start = Start::FullScreen,
                  .steps = {Frame{kNone, TShowState::FullScreen}, State{TShowState::FullScreen},
                            Frame{kNone, TShowState::FullScreen}, Geometry{kScreen}},
                  .resizes = {{1024, 768}},
                  .client = kScreen,
                  .bounds = kScreen,
                  .never = Size{550, 269}},
        // The manager places the window as it was made, then takes it full
        // screen (what openbox does under load).
        OrderCase{.name = "DesignedPlaceGivenAfterTheFullScreenState",
                  .start = Start::FullScreen,
                  .steps = {State{TShowState::FullScreen}, Frame{kNone, TShowState::FullScreen},
                            Geometry{kDesigned}, Geometry{kScreen}},
                  .resizes = {{1024, 768}},
                  .client = kScreen,
                  .bounds = kScreen,
                  .never = Size{550, 269}},
        // The X server configures the window before it is mapped.
        OrderCase{.name = "ConfigureBeforeTheMap",
                  .start = Start::FullScreen,
                  .steps = {Geometry{kDesigned}, State{TShowState::FullScreen}, Geometry{kScreen}},
                  .resizes = {{1024, 768}},
                  .client = kScreen,
                  .bounds = kScreen,
                  .never = Size{550, 269}},
        // The manager keeps the window as it was: nothing is heard, and the
        // form keeps what it asked for.
        OrderCase{.name = "FullScreenRefused",
                  .start = Start::FullScreen,
                  .steps = {State{TShowState::Normal}, Geometry{kDesigned}},
                  .resizes = {},
                  .client = kScreen,
                  .bounds = kScreen,
                  .never = Size{550, 269}},
        OrderCase{
            .name = "MaximizedFrameReportBeforeTheConfigure",
            .start = Start::Maximized,
            .steps = {State{TShowState::Maximized}, Frame{kMaximizedFrame, TShowState::Maximized},
                      Geometry{kMaximizedClient}},
            .resizes = {{1024, 749}},
            .client = kMaximizedClient,
            .bounds = kScreen,
            .never = Size{550, 269}},
        OrderCase{
            .name = "MaximizedAfterTheDesignedPlaceAndAFrameASecondLate",
            .start = Start::Maximized,
            .steps = {State{TShowState::Maximized}, Geometry{kDesignedFramed},
                      Geometry{kMaximizedClient}, Frame{kMaximizedFrame, TShowState::Maximized}},
            .resizes = {{1024, 749}},
            .client = kMaximizedClient,
            .bounds = kScreen,
            .never = Size{550, 269}},
        // A centred window placed with the assumed frame; the manager reports
        // its own frame afterwards without moving the window.
        OrderCase{.name = "FrameReportWithNoMoveCentresTheWindowAgain",
                  .start = Start::CentredWindow,
                  .steps = {State{TShowState::Normal}, Geometry{kCentredAssumed},
                            Frame{kNormalFrame, TShowState::Normal}, Geometry{kCentred}},
                  .resizes = {{800, 600}},
                  .client = kCentred,
                  .bounds = kCentredOuter},
        OrderCase{.name = "FrameReportBeforeThePlacement",
                  .start = Start::CentredWindow,
                  .steps = {Frame{kNormalFrame, TShowState::Normal}, State{TShowState::Normal},
                            Geometry{kCentred}},
                  .resizes = {{800, 600}},
                  .client = kCentred,
                  .bounds = kCentredOuter},
        // Out of full screen as the menu does it: four requests, answered
        // one after the other after the manager's own restore; only the
        // last is heard.
        OrderCase{
            .name = "LeavingFullScreenHearsOnlyTheLastRequest",
            .start = Start::FullScreen,
            .steps = {State{TShowState::FullScreen}, Geometry{kScreen}, Act{LeaveFullScreen},
                      State{TShowState::Normal}, Geometry{kDesigned},
                      Geometry{TRect(175, 186, 175 + 542, 186 + 242)},
                      Geometry{TRect(175, 186, 175 + 800, 186 + 242)}, Geometry{kCentredAssumed},
                      Frame{kNormalFrame, TShowState::Normal}, Geometry{kCentred}},
            .resizes = {{1024, 768}, {800, 600}},
            .client = kCentred,
            .bounds = kCentredOuter,
            .never = Size{542, 242}},
        // Each answer told twice (Qt's window hears a resize, then a move to
        // the same place): an answer to an earlier request stays one.
        OrderCase{
            .name = "LeavingFullScreenWithEveryAnswerToldTwice",
            .start = Start::FullScreen,
            .steps = {State{TShowState::FullScreen}, Geometry{kScreen}, Geometry{kScreen},
                      Act{LeaveFullScreen}, State{TShowState::Normal},
                      Geometry{TRect(175, 186, 175 + 542, 186 + 242)},
                      Geometry{TRect(175, 186, 175 + 542, 186 + 242)}, Geometry{kCentredAssumed},
                      Geometry{kCentredAssumed}, Frame{kNormalFrame, TShowState::Normal},
                      Geometry{kCentred}, Geometry{kCentred}},
            .resizes = {{1024, 768}, {800, 600}},
            .client = kCentred,
            .bounds = kCentredOuter,
            .never = Size{542, 242}},
        // On its way through the requests the manager shows the window at an
        // earlier size in a new place, and reports its frame before it gets
        // to the last one.
        OrderCase{.name = "LeavingFullScreenThroughAnEarlierSizeElsewhere",
                  .start = Start::FullScreen,
                  .steps = {State{TShowState::FullScreen}, Geometry{kScreen}, Act{LeaveFullScreen},
                            State{TShowState::Normal}, Geometry{kDesigned},
                            Geometry{TRect(175, 186, 175 + 550, 186 + 269)},
                            Frame{kNormalFrame, TShowState::Normal},
                            Geometry{TRect(175, 163, 175 + 800, 163 + 242)}, Geometry{kCentred}},
                  .resizes = {{1024, 768}, {800, 600}},
                  .client = kCentred,
                  .bounds = kCentredOuter,
                  .never = Size{550, 269}},
        // The manager keeps a window smaller than asked: the form shows what
        // it was given.
        OrderCase{.name = "WindowKeptSmallerThanAsked",
                  .start = Start::CentredWindow,
                  .steps = {State{TShowState::Normal}, Geometry{TRect(112, 93, 712, 493)}},
                  .resizes = {{600, 400}},
                  .client = TRect(112, 93, 712, 493),
                  .bounds = TRect(108, 70, 716, 497),
                  .asked = kCentredAssumed},
        // Into full screen from a window: the manager gives the screen before
        // it tells the state (each answer told twice, as Qt's window hears
        // a resize and a move).
        OrderCase{
            .name = "FullScreenGeometryBeforeTheState",
            .start = Start::CentredWindow,
            .steps = {State{TShowState::Normal}, Geometry{kCentredAssumed}, Act{EnterFullScreen},
                      Frame{kNone, TShowState::Normal}, Geometry{kScreen}, Geometry{kScreen},
                      State{TShowState::FullScreen}, Geometry{kScreen}},
            .resizes = {{800, 600}, {1024, 768}},
            .client = kScreen,
            .bounds = kScreen},
        OrderCase{.name = "FullScreenGeometryBeforeTheStateAndNoneAfter",
                  .start = Start::CentredWindow,
                  .steps = {State{TShowState::Normal}, Geometry{kCentredAssumed},
                            Act{EnterFullScreen}, Geometry{kScreen}, State{TShowState::FullScreen}},
                  .resizes = {{800, 600}, {1024, 768}},
                  .client = kScreen,
                  .bounds = kScreen},
        // The user maximizes the window through the manager and restores it.
        OrderCase{.name = "UserMaximizesAndRestores",
                  .start = Start::CentredWindow,
                  .steps = {State{TShowState::Normal}, Frame{kNormalFrame, TShowState::Normal},
                            Geometry{kCentred}, State{TShowState::Maximized},
                            Frame{kMaximizedFrame, TShowState::Maximized},
                            Geometry{kMaximizedClient}, State{TShowState::Normal},
                            Frame{kNormalFrame, TShowState::Normal}, Geometry{kCentred}},
                  .resizes = {{800, 600}, {1024, 749}, {800, 600}},
                  .client = kCentred,
                  .bounds = kCentredOuter}),
    testsupport::CaseName{});

}  // namespace
