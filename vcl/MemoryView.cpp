/*
 * Reads and seeks over bytes the caller owns, and gives decoders the raw bytes of memory-backed
 * streams so they can skip a copy.
 */
#include "vcl/MemoryView.h"

#include <algorithm>
#include <cstring>

int32_t TMemoryView::Read(void* buffer, int32_t count) {
    if (count <= 0 || pos_ >= size_) return 0;
    // Reads are capped at the bytes left.
    const int64_t n = std::min<int64_t>(count, size_ - pos_);
    std::memcpy(buffer, data_ + pos_, static_cast<size_t>(n));
    pos_ += n;
    return static_cast<int32_t>(n);
}

int64_t TMemoryView::Seek(int64_t offset, TSeekOrigin origin) {
    const int64_t base = origin == soFromBeginning ? 0 : origin == soFromCurrent ? pos_ : size_;
    // Clamped into [0, size_]: Seek(-5, soFromBeginning) gives 0.
    pos_ = std::clamp<int64_t>(base + offset, 0, size_);
    return pos_;
}

const uint8_t* StreamMemory(TStream& stream, int64_t& size) {
    if (auto* view = dynamic_cast<TMemoryView*>(&stream)) {
        size = view->Size();
        return view->Memory();
    }
    if (auto* memory = dynamic_cast<TMemoryStream*>(&stream)) {
        size = memory->Size();
        return memory->Memory();
    }
    size = 0;
    return nullptr;
}
