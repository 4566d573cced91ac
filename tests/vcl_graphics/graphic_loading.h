// Graphics read from bytes in memory, as the suite's tests read them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "vcl/Classes.h"
#include "vcl/Types.h"

namespace testgraphics {

// A memory stream holding bytes, positioned at their start.
inline TMemoryStream StreamOf(const std::vector<uint8_t>& bytes) {
    TMemoryStream s;
    s.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    s.SetPosition(0);
    return s;
}

// Reads each file into a fresh Graphic from a stream of its bytes. A file is
// either read, leaving the stream within the file, or refused with
// EInvalidGraphic; check(graphic) checks what was read. Stops at the first
// fatal failure of the test. Returns how many files were read.
template <class Graphic, class Check>
int ReadEach(const std::vector<std::vector<uint8_t>>& files, Check check) {
    int read = 0;
    for (const std::vector<uint8_t>& file : files) {
        TMemoryStream s = StreamOf(file);
        Graphic graphic;
        try {
            graphic.LoadFromStream(s);
            ++read;
            EXPECT_LE(s.Position(), s.Size());
            check(graphic);
        } catch (const EInvalidGraphic&) {
        }
        if (::testing::Test::HasFatalFailure()) break;
    }
    return read;
}

}  // namespace testgraphics
