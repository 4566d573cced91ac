// Damaged movies: a small movie of two sections with sound, seeded mutations
// of it, and a fixture that plays a movie through the player's windows with
// real timers until it ends.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/player_support/PlayerFixture.h"
#include "tests/writer/MovieWriter.h"

namespace damagedtest {

using moviewriter::Bytes;

// Two sections of five frames at 10 ms, cursor recorded, key frames 0, 2, 4,
// click marks, a caption; section 1 packed pictures and stored WAV sound
// before its frames, section 2 JPEG pictures and zlib-chunk sound after
// them. Loop off, exit at end: played whole, it closes after section 2.
moviewriter::Movie TwoSectionMovie();

// One mutation of the built movie: its name (kind, seed) and the bytes.
struct Mutation {
    std::string name;
    Bytes bytes;
};

// The mutated-movie set, deterministic: truncations, 1, 10 and 100 flipped
// bytes anywhere in the movie, flips in the trailers, the section table, the
// play settings, the texts, the header blocks, the sound blocks and the
// frame records, and zeroed ranges. `perKind` scales how many of each.
std::vector<Mutation> Mutations(const moviewriter::BuiltMovie& built, size_t prefixSize,
                                int perKind);

// How a played movie ended.
struct Outcome {
    bool refused = false;        // the start was refused (no window shown)
    bool failedAtStart = false;  // an error ended the first showing
    bool ended = false;          // the main window closed by itself
    bool stood = false;          // still open at the deadline
    bool visibleAtDeadline = false;
    bool endedAfterMenu = false;  // a menu command played it on to its end
    bool closedByEsc = false;     // Esc closed a window that stood
    std::vector<std::string> boxes;
    std::vector<std::string> tempFilesLeft;  // sound files left after the close
    double seconds = 0;
};

class DamagedTest : public playertest::PlayerTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes the bytes as the program file, starts the player as the program
    // entry does, shows it and handles messages (real timers run) until the
    // main window has closed or `deadline` seconds have passed; a window
    // still open then gets Esc. Ready for the next movie afterwards.
    Outcome Play(const Bytes& file, double deadline);
    // The sound files of this process's temporary folder.
    std::vector<std::string> TempSoundFiles() const;
    // The temporary folder the player writes its sound files to.
    std::string TempFolder() const;
};

}  // namespace damagedtest
