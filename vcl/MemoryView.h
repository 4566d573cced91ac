// A read-only stream over bytes that stay owned by the caller, and direct
// access to the bytes of the streams that live in memory.
#pragma once

#include <cstdint>

#include "vcl/Classes.h"

class TMemoryView final : public TStream {
public:
    TMemoryView(const void* data, int64_t size)
        : data_(static_cast<const uint8_t*>(data)), size_(size < 0 ? 0 : size) {}
    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void*, int32_t) override { return 0; }
    // Positions are kept inside [0, Size()].
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override { return size_; }
    void SetSize(int64_t) override {}
    const uint8_t* Memory() const { return data_; }

private:
    const uint8_t* data_;
    int64_t size_;
    int64_t pos_ = 0;
};

// The whole contents of a TMemoryStream or TMemoryView (size bytes), or
// nullptr for any other stream. Valid until the stream changes.
const uint8_t* StreamMemory(TStream& stream, int64_t& size);
