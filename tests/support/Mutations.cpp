/*
 * Builds count damaged copies by cycling through the seeds and overwriting random bytes from a
 * single mt19937 stream, so one rngSeed always yields the same files.
 */
#include "tests/support/Mutations.h"

#include <random>
#include <utility>

namespace testsupport {

std::vector<std::vector<uint8_t>> MutatedFiles(const std::vector<std::vector<uint8_t>>& seeds,
                                               uint32_t rngSeed, int count, int maxFlips) {
    std::vector<std::vector<uint8_t>> files;
    if (seeds.empty() || count <= 0 || maxFlips <= 0) return files;
    files.reserve(static_cast<size_t>(count));
    std::mt19937 rng(rngSeed);
    for (int iter = 0; iter < count; ++iter) {
        std::vector<uint8_t> b = seeds[iter % seeds.size()];
        // An empty seed is copied as is and draws no random numbers.
        if (b.empty()) {
            files.push_back(b);
            continue;
        }
        int flips = 1 + int(rng() % static_cast<uint32_t>(maxFlips));
        for (int f = 0; f < flips; ++f) b[rng() % b.size()] = uint8_t(rng());
        // The cut length runs from 0 to size minus one, so a cut copy is always shorter and may be
        // empty.
        if (rng() % 4 == 0) b.resize(rng() % b.size());
        files.push_back(std::move(b));
    }
    return files;
}

}  // namespace testsupport
