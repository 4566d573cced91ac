// Damaged copies of sample files, the same on every run: for the parsers'
// tests that every file they are given, however broken, is either read or
// refused cleanly.
#pragma once

#include <cstdint>
#include <vector>

namespace testsupport {

// count copies of the seeds, taken in turn: each has one to maxFlips bytes
// overwritten at random places and, one time in four, is cut short at a random
// length. The random numbers come from std::mt19937 seeded with rngSeed.
std::vector<std::vector<uint8_t>> MutatedFiles(const std::vector<std::vector<uint8_t>>& seeds,
                                               uint32_t rngSeed, int count, int maxFlips = 4);

}  // namespace testsupport
