// Reading the movie: the key state for the decoders, bounded reads of frame
// data, and the decoder entry points that take the player window.
#include "player/MovieRead.h"

#include "player/Decode.h"
#include "vcl/Classes.h"

namespace {

// Raises on a negative count, a position outside 0..limit, or too little room; comparing count
// with limit - pos instead of pos + count cannot overflow. Example: pos 90, limit 100, count 12
// gives 12 > 10 and raises.
void RequireRoom(TStream& stream, int32_t count, int64_t limit) {
    if (count < 0) throw EMovieTruncated(kMsgDamaged);
    const int64_t pos = stream.Position();
    if (pos < 0 || pos > limit || static_cast<int64_t>(count) > limit - pos)
        throw EMovieTruncated(kMsgDamaged);
}

}  // namespace

void ReadBounded(TStream& stream, void* buffer, int32_t count, int64_t limit) {
    RequireRoom(stream, count, limit);
    auto* p = static_cast<uint8_t*>(buffer);
    int32_t done = 0;
    // Read may return fewer bytes than asked, so the loop continues until count is reached; a
    // result of zero or less means the stream ended before limit and is treated as damage.
    while (done < count) {
        const int32_t got = stream.Read(p + done, count - done);
        if (got <= 0) throw EMovieTruncated(kMsgDamaged);
        done += got;
    }
}

int32_t ReadBoundedInt(TStream& stream, int64_t limit) {
    int32_t v = 0;
    ReadBounded(stream, &v, 4, limit);
    return v;
}

void SkipBounded(TStream& stream, int32_t count, int64_t limit) {
    RequireRoom(stream, count, limit);
    // RequireRoom has already kept target within limit; the seek's answer is still compared so
    // that a stream that cannot reach target raises instead of reading from elsewhere.
    const int64_t target = stream.Position() + count;
    if (stream.Seek(target, soFromBeginning) != target) throw EMovieTruncated(kMsgDamaged);
}

void CopyBounded(TStream& stream, TMemoryStream& target, int32_t count, int64_t limit) {
    RequireRoom(stream, count, limit);
    // Cleared before copying, so after a failed copy target holds no partial data, and CopyFrom's
    // EReadError is reported as the same damaged-movie error as the other reads.
    target.Clear();
    try {
        if (count > 0) target.CopyFrom(stream, count);
    } catch (const EReadError&) {
        target.Clear();
        throw EMovieTruncated(kMsgDamaged);
    }
    target.SetPosition(0);
}

PictureKey TPlayForm::Key() const {
    PictureKey key;
    key.keyMode = FKeyMode;
    key.keyNumber = FKeyNumber;
    // Exactly 20 bytes are copied and byte 20 is forced to zero, so the key's password is
    // zero-terminated whatever FPassword holds.
    for (int i = 0; i < 20; ++i) key.password[i] = FPassword[i];
    key.password[20] = 0;
    return key;
}

void TPlayForm::ReadMovie(void* buffer, int32_t count) {
    // No open movie file is reported the same way as damaged frame data.
    if (!FMovieFile) throw EMovieTruncated(kMsgDamaged);
    ReadBounded(*FMovieFile, buffer, count, FFrameLimit);
}

int32_t TPlayForm::ReadMovieInt() {
    int32_t v = 0;
    ReadMovie(&v, 4);
    return v;
}

void TPlayForm::ReadNextCursor() {
    // Both values are read before either field is set, so a throw on y leaves FNextCursorX and
    // FNextCursorY unchanged.
    const int32_t x = ReadMovieInt();
    const int32_t y = ReadMovieInt();
    FNextCursorX = static_cast<float>(x);
    FNextCursorY = static_cast<float>(y);
}

void DecodeImageBlock(TPlayForm* window, TBitmap* target, TStream* stream, int32_t L, int32_t codec,
                      int32_t width, int32_t height) {
    DecodePackedImageBlock(window->Key(), target, *stream, L, codec, width, height,
                           window->FrameLimit());
}
