// Fuzz targets of the file parsers, each one run over arbitrary bytes; shared
// by the libFuzzer programs and the corpus replays. A target aborts (after a
// line on stderr) when a parser breaks one of its promises.
#pragma once

#include <cstddef>
#include <cstdint>

// The bytes as a movie file: ReadMovieLayout, then CheckSection of every
// section of an accepted file.
int RunLayoutInput(const uint8_t* data, size_t size);
// The bytes as an .ico file, then the icon drawn onto a small bitmap at
// positions inside, across and past its edges.
int RunIconInput(const uint8_t* data, size_t size);
// The bytes as a Windows bitmap file.
int RunBitmapInput(const uint8_t* data, size_t size);
// The bytes as a JPEG file.
int RunJpegInput(const uint8_t* data, size_t size);

namespace fuzz {

// Answers every message box with OK, so that nothing waits for a user.
void AnswerMessageBoxes();
// Aborts with target: what unless ok.
void Check(bool ok, const char* target, const char* what);

}  // namespace fuzz
