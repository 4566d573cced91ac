// Measuring the player's frame step as the user sees it: the player started
// on a movie file on the offscreen platform, with every step driven by the
// benchmark (no real timers), the paint of its window after each step, and a
// benchmark main that prints ratios of medians measured in the same run
// together with the machine's load.
#pragma once

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace playerbench {

// Starts the player and its control window on the movie appended in `path`
// (a file the caller owns), on a screen of screenW x screenH. Message boxes
// are answered with OK. False when the player did not start.
bool StartPlayer(const std::string& path, int screenW = 1280, int screenH = 1024);
void StopPlayer();

// Serves the events that the last steps left, as the event loop does between
// two messages: among them the paint of what they changed. Returns the
// number of paint events the movie picture (Image1) received.
int Paint();

// One frame step of the player (WM_PLAYFRAME) followed by Paint(), for a
// benchmark that keeps its own clock; returns the paints Image1 received.
int StepAndPaint();

// The frame step, one per iteration, through the section again and again
// (the restart at its end is not timed). With `paint`, every step is followed
// by Paint(), and the counters say how many pixels a step painted on average
// ("painted px") out of the picture's ("picture px"), and how long the paint
// took of the step's time ("paint us", wall clock).
void MeasureFrameSteps(benchmark::State& state, bool paint);

// The control window's jump to frame `target` (counted from 0): the number
// typed in its frame box, the jump button clicked, the picture painted. Each
// iteration jumps to the next target of `targets` in turn.
void MeasureJump(benchmark::State& state, const std::vector<int>& targets);

// A ratio printed after the run: the median real and CPU time of benchmark
// `numerator` divided by those of `denominator` (names as the benchmark
// prints them, without the aggregate suffix).
struct Ratio {
    std::string label;
    std::string numerator;
    std::string denominator;
};

// Runs the registered benchmarks (Google Benchmark's command line) and then
// prints the ratios and the load average before and after.
int RunBenchmarks(int argc, char** argv, const std::vector<Ratio>& ratios);

}  // namespace playerbench
