// Frame seeking: placing the stream at a key frame, decoding a key frame, and
// rebuilding any frame from the key frame before it.
//
// Every read of frame data is bounded by the section's end (FrameLimit): a
// damaged section (an end marker that never comes, a length or a key offset
// outside the section, an index line that is no number) ends a rebuild with
// false, the destination keeping its old picture.
#include <memory>

#include "player/Decode.h"
#include "player/MovieRead.h"
#include "player/PlayForm.h"
#include "player/ControlWindow.h"
#include "player/mytrackbar.h"
#include "vcl/ExtCtrls.h"

namespace {

// The frames base, worked out afresh from the section's SoundOffset.
int64_t ReadFramesBase(TPlayForm* window, TStream& stream) {
    const int section = window->FSection;
    if (section < 0 || section >= kMaxSections) throw EMovieTruncated(kMsgDamaged);
    const int64_t start = window->FSections[section].start;
    if (stream.Seek(start, soFromBeginning) != start) throw EMovieTruncated(kMsgDamaged);
    int32_t v = 0;
    if (stream.Read(&v, 4) != 4) throw EMovieTruncated(kMsgDamaged);
    return FramesBase(start, v, window->FTrailer.dataStart);
}

int32_t EntryCount(const TStringList* keyframes) { return keyframes ? keyframes->Count() / 2 : 0; }

// Frame number of key entry i (EConvertError for a line that is no number).
int32_t KeyFrameNumber(const TStringList* keyframes, int32_t i) {
    return StrToInt(keyframes->Strings(2 * i));
}

// File offset of key entry i's frame record; it must lie in the frame data.
int64_t KeyRecordPosition(TPlayForm* window, TStream& stream, const TStringList* keyframes,
                          int32_t i) {
    const int64_t base = ReadFramesBase(window, stream);
    const int64_t pos = base + static_cast<int64_t>(StrToInt(keyframes->Strings(2 * i + 1)));
    if (pos < base + kFirstFrameOffset || pos >= window->FrameLimit())
        throw EMovieTruncated(kMsgDamaged);
    return pos;
}

void SetBarEntry(TPlayForm* window, int32_t entry, bool onlyWhenChanged) {
    mytrackbar* bar = window->FTrackBar;
    if (!bar) return;
    if (onlyWhenChanged && bar->current == entry) return;
    bar->current = entry;
    bar->PaintTrackBar();
}

// Sets the cursor's position and, when the record carries an icon, its shape
// from the cursor record at the stream's position; a shape that does not
// load keeps the old one.
void SetCursorFromRecord(TPlayForm* window, TStream& stream, TMemoryStream& scratch) {
    const int64_t limit = window->FrameLimit();
    const int32_t x = ReadBoundedInt(stream, limit);
    const int32_t y = ReadBoundedInt(stream, limit);
    window->FCursorX = static_cast<float>(x);
    window->FCursorY = static_cast<float>(y);
    const int32_t iconLength = ReadBoundedInt(stream, limit);
    if (iconLength > 0) {
        CopyBounded(stream, scratch, iconLength, limit);
        try {
            if (window->FCursorIcon) window->FCursorIcon->LoadFromStream(scratch);
        } catch (const EInvalidGraphic&) {
        }
        scratch.Clear();
    } else if (iconLength < 0) {
        throw EMovieTruncated(kMsgDamaged);
    }
}

// One picture of length L at the stream's position, decoded into target.
void DecodePicture(TPlayForm* window, TStream& stream, TMemoryStream& scratch, TBitmap* target,
                   int32_t L, int32_t codec, int32_t width, int32_t height) {
    const int64_t limit = window->FrameLimit();
    if (L <= 0 || static_cast<int64_t>(L) > limit - stream.Position())
        throw EMovieTruncated(kMsgDamaged);
    if (codec == kCodecJpeg) {
        TJPEGImage jpeg;
        DecodeJpegBlock(window->Key(), scratch, jpeg, target, stream, L, limit);
    } else {
        DecodeImageBlock(window, target, &stream, L, codec, width, height);
    }
}

void DrawProgress(int64_t n, int32_t k, int32_t t) {
    if (!ControlForm || !ControlForm->Image1) return;
    const int64_t x = int64_t(272) * (n - k) / (static_cast<int64_t>(t) - k);
    TCanvas* canvas = ControlForm->Image1->Canvas();
    canvas->Brush.Color = clBlue;
    canvas->Brush.Style = bsSolid;
    canvas->Rectangle(2, 18, static_cast<int>(x), 22);
    ControlForm->Image1->Refresh();
}

}  // namespace

void TPlayForm::SeekKeyframe(TFileStream* stream, TStringList* keyframes, int32_t i) {
    // An entry that is no number or points outside the frame data raises
    // EMovieTruncated (EConvertError for a line that is no number) and
    // leaves the stream where it was.
    const int64_t before = stream->Position();
    try {
        if (i < 0 || i >= EntryCount(keyframes)) throw EMovieTruncated(kMsgDamaged);
        const int64_t pos = KeyRecordPosition(this, *stream, keyframes, i);
        stream->Seek(pos, soFromBeginning);
    } catch (...) {
        stream->Seek(before, soFromBeginning);
        throw;
    }
}

bool DecodeKeyframe(TPlayForm* window, int32_t i, const MovieHeader& header, TStringList* keyframes,
                    TStream* stream, const PlaySettings& settings, TBitmap* target) {
    if (i < 0 || i >= EntryCount(keyframes)) return false;
    try {
        const int64_t limit = window->FrameLimit();
        const int64_t pos = KeyRecordPosition(window, *stream, keyframes, i);
        stream->Seek(pos, soFromBeginning);
        TMemoryStream scratch;
        if (IsOn(header.cursorRecorded)) SetCursorFromRecord(window, *stream, scratch);
        if (i > 0) SkipBounded(*stream, 20, limit);
        const int32_t L = ReadBoundedInt(*stream, limit);
        DecodePicture(window, *stream, scratch, target, L, settings.codec, header.width,
                      header.height);
        ReadBoundedInt(*stream, limit);  // end marker
        return true;
    } catch (const EMovieTruncated&) {
        return false;
    } catch (const EConvertError&) {
        return false;
    }
}

bool SeekToFrame(TPlayForm* window, int32_t t, const MovieHeader& header, TStringList* keyframes,
                 TStream* stream, const PlaySettings& settings, TBitmap* destination,
                 int32_t progress) {
    if (t >= header.frameCount || t < -1) return false;
    const int64_t before = stream->Position();
    try {
        if (t == -1) {
            const int64_t base = ReadFramesBase(window, *stream);
            stream->Seek(base + kFirstFrameOffset, soFromBeginning);
            SetBarEntry(window, 0, false);
            return true;
        }

        const int32_t entries = EntryCount(keyframes);
        if (entries == 0) return false;
        int32_t chosen = entries - 1;
        for (int32_t i = 0; i + 1 < entries; ++i) {
            const int32_t ki = KeyFrameNumber(keyframes, i);
            if (ki == t || (ki < t && t < KeyFrameNumber(keyframes, i + 1))) {
                chosen = i;
                break;
            }
        }
        const int32_t k = KeyFrameNumber(keyframes, chosen);
        if (k > t) {  // an index out of order
            stream->Seek(before, soFromBeginning);
            return false;
        }

        auto picture = std::make_unique<TBitmap>();
        if (!DecodeKeyframe(window, chosen, header, keyframes, stream, settings, picture.get())) {
            stream->Seek(before, soFromBeginning);
            return false;
        }
        SetBarEntry(window, chosen, true);

        if (t != k) {
            const int64_t limit = window->FrameLimit();
            TMemoryStream scratch;
            // The frame just applied, from its end marker -n (taken in 64
            // bits: a damaged marker may be any value).
            int64_t n = k;
            do {
                if (IsOn(header.cursorRecorded)) SetCursorFromRecord(window, *stream, scratch);
                int32_t w = ReadBoundedInt(*stream, limit);
                while (w > 0) {
                    ImageBlock block{};
                    ReadBounded(*stream, &block, sizeof block, limit);
                    auto piece = std::make_unique<TBitmap>();
                    DecodePicture(window, *stream, scratch, piece.get(), block.length,
                                  settings.codec, RectExtent(block.left, block.right),
                                  RectExtent(block.top, block.bottom));
                    picture->Canvas()->Draw(PictureCoord(block.left), PictureCoord(block.top),
                                            *piece);
                    w = ReadBoundedInt(*stream, limit);
                }
                n = -static_cast<int64_t>(w);
                if (IsOn(progress)) DrawProgress(n, k, t);
            } while (n < t);
        }

        destination->Canvas()->Draw(0, 0, *picture);
        return true;
    } catch (const EMovieTruncated&) {
        stream->Seek(before, soFromBeginning);
        return false;
    } catch (const EConvertError&) {
        stream->Seek(before, soFromBeginning);
        return false;
    }
}
