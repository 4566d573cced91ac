// Movies of the desktop suite, appended to copies of the real player, and
// the session's way of running them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/desktop/Desktop.h"
#include "tests/writer/MovieWriter.h"

namespace desktop {

// The colour a 16-bit picture shows for 0xRRGGBB.
uint32_t Shown(uint32_t rgb);
// 0xRRGGBB as a TColor (0x00BBGGRR).
int32_t AsTColor(uint32_t rgb);

struct Key {
    int frame = 0;  // a key frame: the whole picture in this colour
    uint32_t rgb = 0;
};

// One section of `frames` frames of width x height: frame 0 and every key
// frame a whole picture of one colour, the frames between without pictures;
// no cursor. Title "desktop".
moviewriter::Section SolidSection(int width, int height, int frames, int interval,
                                  const std::vector<Key>& keys);
moviewriter::Movie OneSection(moviewriter::Section s);

// 16-bit mono PCM of a 440 Hz tone, `rate` samples a second.
moviewriter::Bytes SinePcm(uint32_t rate, double seconds);
// A minute of pictures 100 ms apart (64 x 48, red on the window colour
// green) with a minute of stored sound after them, which the player writes
// into its run folder before its window shows.
moviewriter::Movie MinuteWithSound();

// Writes the player with the movie appended into the session's folder.
std::string WritePlayer(const Session& s, const std::string& name, const moviewriter::Movie& m);

// The play time of frame n as the title shows it ("m:s").
std::string PlayTime(int frame, int interval);

}  // namespace desktop
