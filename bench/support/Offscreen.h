// The benchmark programs draw nothing a user looks at: every one of them runs
// on Qt's offscreen platform, with a display or without one, so that its
// figures do not depend on the desktop it was started from. Each program's
// main calls UseOffscreenPlatform before anything else.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace benchsupport {

inline void UseOffscreenPlatform() { setenv("QT_QPA_PLATFORM", "offscreen", 1); }

// Google Benchmark's own main, on the offscreen platform.
inline int RunBenchmarksOffscreen(int argc, char** argv) {
    UseOffscreenPlatform();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace benchsupport
