/*
 * Drives the player inside the benchmark process. StartPlayer initialises the application once,
 * fixes the screen size, answers every message box, creates the play and control forms and hooks a
 * paint-counting filter onto the picture widget. StopPlayer undoes each of these steps so that a
 * later start begins from reset state. Frame steps are sent as WM_PLAYFRAME messages, and Paint
 * serves the queued events so the filter's counters show what a step painted. The measuring
 * functions wrap these calls in Google Benchmark loops, and RunBenchmarks reports with a reporter
 * that keeps medians so it can print ratios of them.
 */
#include "bench/support/PlayerBench.h"

#include <QEvent>
#include <QObject>
#include <QPaintEvent>
#include <QWidget>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>

#include "platform/MMSystem.h"
#include "player/ControlWindow.h"
#include "player/PlayForm.h"
#include "vcl/Dialogs.h"
#include "vcl/ExtCtrls.h"
#include "vcl/Forms.h"
#include "vcl/QtAccess.h"
#include "vcl/StdCtrls.h"

namespace playerbench {
namespace {

// Qt requires the argc and argv given to the application to stay valid for its whole life, hence
// namespace-scope storage; argc counts only the program name, and argv ends with a null pointer.
int qtArgc = 1;
char qtArg0[] = "player_bench";
char* qtArgv[] = {qtArg0, nullptr};

// Counts the paint events of one widget and the pixels they asked for.
class PaintCounter : public QObject {
public:
    int paints = 0;
    long long pixels = 0;

    // Each paint event adds the area of every rectangle in its region, so an area repainted by two
    // events is counted twice; returning false lets the widget still receive and handle the event.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++paints;
            for (const QRect& r : static_cast<QPaintEvent*>(event)->region())
                pixels += static_cast<long long>(r.width()) * r.height();
        }
        return false;
    }
};

// Made in StartPlayer once Image1 exists and destroyed in StopPlayer; while it is null, Paint
// reports 0 and the pixel counters are never set.
std::unique_ptr<PaintCounter> gCounter;

}  // namespace

// The application object is initialised only on the first start, and later starts in the same
// process reuse it. Every message box answers IDOK so nothing blocks waiting for input, and the
// exe name is pointed at the movie file before CreateForm makes the play form.
bool StartPlayer(const std::string& path, int screenW, int screenH) {
    if (!Application->Initialized()) Application->Initialize(qtArgc, qtArgv);
    SetScreenSizeForTesting(screenW, screenH);
    SetMessageBoxAnswerer([](const MessageBoxRecord&) { return IDOK; });
    mmtest::FailSetEvent(-1);
    ExeNameForTesting = path;
    Application->CreateForm(PlayForm);
    if (PlayForm == nullptr) return false;
    Application->CreateForm(ControlForm);
    PlayForm->Show();
    Application->ProcessMessages();
    // Checked again after the first events have been served, and Image1 is required because the
    // paint filter attaches to its widget.
    if (PlayForm == nullptr || PlayForm->Image1 == nullptr) return false;
    // The filter goes in before the final Paint, so the start-up paint is already counted when a
    // benchmark takes its baseline.
    gCounter = std::make_unique<PaintCounter>();
    QtWidget(PlayForm->Image1)->installEventFilter(gCounter.get());
    Paint();
    return true;
}

// The filter is removed before the counter is freed, so the widget never holds a deleted filter.
// ControlForm is cleared before Free so anything run while it is destroyed sees no control form.
// The timers and the mm test state are reset for the next StartPlayer.
void StopPlayer() {
    if (PlayForm && PlayForm->Image1 && gCounter)
        QtWidget(PlayForm->Image1)->removeEventFilter(gCounter.get());
    gCounter.reset();
    if (PlayForm) PlayForm->Close();
    Application->ProcessMessages();
    if (ControlForm) {
        TControlForm* c = ControlForm;
        ControlForm = nullptr;
        c->Free();
    }
    Application->ProcessMessages();
    ExeNameForTesting.clear();
    FrameTimer = CursorTimer = 0;
    mmtest::Reset();
}

// The result is the paint count after one ProcessMessages minus the count before it, so only this
// call's paints are reported.
int Paint() {
    const int before = gCounter ? gCounter->paints : 0;
    Application->ProcessMessages();
    return gCounter ? gCounter->paints - before : 0;
}

int StepAndPaint() {
    // Without a play form nothing is stepped and no paints are reported.
    if (PlayForm == nullptr) return 0;
    SendMessageA(PlayForm->Handle(), WM_PLAYFRAME, 0, 0);
    return Paint();
}

// The pixel baseline excludes paints made before the loop. When the last frame is reached, the
// restart and its paint run with the timer paused. For example, 100 steps that painted 3,072,000
// pixels in all give "painted px" 30,720; against a 640 x 480 picture ("picture px" 307,200), each
// step repainted a tenth of it.
void MeasureFrameSteps(benchmark::State& state, bool paint) {
    TPlayForm* w = PlayForm;
    if (w == nullptr) {
        state.SkipWithError("the player did not start");
        return;
    }
    const long long pixelsBefore = gCounter ? gCounter->pixels : 0;
    long long steps = 0;
    int paints = 0;
    std::chrono::steady_clock::duration painting{};
    for (auto _ : state) {
        if (w->FCurrentFrame >= w->FFrameCount) {
            state.PauseTiming();
            w->N4Click(nullptr);  // frame 0 again, then frame 1 on
            if (paint) Paint();
            state.ResumeTiming();
        }
        SendMessageA(w->Handle(), WM_PLAYFRAME, 0, 0);
        if (paint) {
            const auto start = std::chrono::steady_clock::now();
            paints += Paint();
            painting += std::chrono::steady_clock::now() - start;
        }
        ++steps;
    }
    // A painting run that saw no paint event is reported as an error rather than with zero
    // counters.
    if (paint && paints == 0) {
        state.SkipWithError("the window was never painted");
        return;
    }
    if (paint && steps > 0 && gCounter) {
        state.counters["painted px"] =
            static_cast<double>(gCounter->pixels - pixelsBefore) / static_cast<double>(steps);
        state.counters["picture px"] =
            static_cast<double>(w->Image1->Width()) * w->Image1->Height();
        state.counters["paint us"] = std::chrono::duration<double, std::micro>(painting).count() /
                                     static_cast<double>(steps);
    }
}

// The targets are used in turn and wrap around with the modulo. The frame box counts from 1, so
// target 0 is typed as "1" and success means FCurrentFrame equals target + 1. For example, with
// {10, 50} the box receives 11, 51, 11 and so on. Typing the number is left out of the timing, and
// the first miss ends the loop with an error.
void MeasureJump(benchmark::State& state, const std::vector<int>& targets) {
    TPlayForm* w = PlayForm;
    if (w == nullptr || ControlForm == nullptr || ControlForm->Edit1 == nullptr ||
        targets.empty()) {
        state.SkipWithError("the player did not start");
        return;
    }
    size_t next = 0;
    for (auto _ : state) {
        const int target = targets[next];
        next = (next + 1) % targets.size();
        state.PauseTiming();
        ControlForm->Edit1->SetText(IntToStr(target + 1));
        state.ResumeTiming();
        ControlForm->Button10Click(ControlForm->Button10);
        Paint();
        if (w->FCurrentFrame != target + 1) {
            state.SkipWithError("the jump did not reach its frame");
            break;
        }
    }
}

namespace {

// Keeps the median real and CPU time of every benchmark while printing as usual.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    struct Times {
        double real = 0, cpu = 0;
    };
    // Keyed by the run name without the aggregate suffix; a later run of the same name overwrites
    // an earlier one.
    std::map<std::string, Times> medians;

    // Only the median aggregate rows are kept, or an iteration row when the benchmark runs without
    // repetitions. Runs that ended in error are left out, so a ratio that needs them is skipped.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // Without repetitions a run is its own median.
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            if ((median || single) && !run.error_occurred)
                medians[run.run_name.str()] = {run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

// Reads the first line of /proc/loadavg and trims the trailing newline and spaces. The result is
// "unknown" when the file cannot be opened or read, which leaves the buffer empty.
std::string LoadAverage() {
    char text[128] = {};
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fgets(text, sizeof text, f) == nullptr) text[0] = 0;
        std::fclose(f);
    }
    std::string s(text);
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s.empty() ? "unknown" : s;
}

}  // namespace

// The load is read before and after the runs, so the printout shows how busy the machine was
// around them. A ratio is printed only when both medians exist and the denominator's times are
// positive, which rules out division by zero. For example, medians of 2.0 ms over 0.5 ms print
// 4.00 x real.
int RunBenchmarks(int argc, char** argv, const std::vector<Ratio>& ratios) {
    const std::string loadBefore = LoadAverage();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nload average before: %s, after: %s (on %ld processors)\n", loadBefore.c_str(),
                LoadAverage().c_str(), sysconf(_SC_NPROCESSORS_ONLN));
    for (const Ratio& r : ratios) {
        const auto n = reporter.medians.find(r.numerator);
        const auto d = reporter.medians.find(r.denominator);
        if (n == reporter.medians.end() || d == reporter.medians.end() || d->second.real <= 0 ||
            d->second.cpu <= 0)
            continue;
        std::printf("%-52s %6.2f x real, %6.2f x CPU  (%s / %s)\n", r.label.c_str(),
                    n->second.real / d->second.real, n->second.cpu / d->second.cpu,
                    r.numerator.c_str(), r.denominator.c_str());
    }
    benchmark::Shutdown();
    return 0;
}

}  // namespace playerbench
