/*
 * Helpers shared by the fuzz targets. The answerer is installed once by a function-local static.
 * Check prints "target: what" before aborting.
 */
#include <cstdio>
#include <cstdlib>

#include "tests/fuzz/FuzzTargets.h"
#include "vcl/Dialogs.h"

namespace fuzz {

void AnswerMessageBoxes() {
    static const bool installed = [] {
        SetMessageBoxAnswerer([](const MessageBoxRecord&) { return IDOK; });
        return true;
    }();
    (void)installed;
}

void Check(bool ok, const char* target, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "%s: %s\n", target, what);
    std::abort();
}

}  // namespace fuzz
