// A synthetic 1920 x 1080 desktop recording for the benchmarks: 300 frames,
// a whole picture every 25, and between them about 28 changed rectangles a
// frame (text typed into windows, a clock, a progress bar) covering some 7 %
// of the screen, of which some 2 % of the pixels really change. Colours are
// pre-quantised to 5-6-5, so lossless codecs of other formats hold the same
// information as the packed blocks.
//
// The same frames come out as our movie (packed or JPEG blocks) and as raw
// RGB pictures for other codecs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/writer/MovieWriter.h"

namespace scene {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFrames = 300;
constexpr int kKeyEvery = 25;
constexpr int kInterval = 40;  // ms a frame

struct Rect {
    int left, top, right, bottom;  // right and bottom exclusive
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
};

// The changes of one frame: the rectangles it stores (frame 0 and every
// key frame store the whole screen) and how many pixels really changed.
struct FrameChange {
    bool key = false;
    std::vector<Rect> rects;
    int64_t changedPixels = 0;
};

// Plays the scene frame by frame: after Next(), Picture() is that frame's
// whole screen (0xRRGGBB, top row first, every colour a 5-6-5 one).
class Generator {
public:
    Generator();
    int Frame() const { return frame_; }
    const std::vector<uint32_t>& Picture() const { return picture_; }
    // Frame 0 on the first call, then 1, 2, ...
    const FrameChange& Next();

private:
    void Type(const Rect& r, int lineOffset);
    std::vector<uint32_t> picture_;
    FrameChange change_;
    int frame_ = -1;
    uint32_t seed_ = 2024;
};

// The rectangle's pixels of a picture, row by row.
std::vector<uint32_t> Cut(const std::vector<uint32_t>& picture, const Rect& r);

enum class Blocks { Packed, Jpeg };

// One stored block of the movie, where its data lie in the movie file.
struct StoredBlock {
    Rect rect;
    int64_t dataOffset = 0;  // first byte of the block data
    int32_t length = 0;
};

struct Movie {
    Blocks blocks = Blocks::Packed;
    int32_t codec = 2;                             // the section's picture codec
    moviewriter::Bytes bytes;                      // the whole movie file
    std::vector<std::vector<StoredBlock>> frames;  // frame by frame
    std::vector<moviewriter::Bytes> blockData;     // every block's data, in order
    int64_t pictureBytes = 0;                      // block data of all frames
    int64_t changedPixels = 0;                     // frames between key frames
    int64_t storedPixels = 0;                      // their rectangles
    int64_t keyFrames = 0;                         // frame 0 included
};

// The scene as a one-section movie with a program prefix of prefixBytes
// (the player reads it from its own file).
Movie BuildMovie(Blocks blocks, size_t prefixBytes = 64);

// Every frame's whole picture as packed 24-bit RGB bytes (r, g, b), in order.
void ForEachRgbFrame(const std::function<void(const uint8_t* rgb, size_t bytes)>& f);

}  // namespace scene
