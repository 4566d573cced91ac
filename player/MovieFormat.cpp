/*
 * Reads a movie file's trailers and section table from its end and checks every section before
 * playback reads it. ReadMovieLayout tells a multi-section file from a single one by the marker of
 * the 68-byte trailer, then hands each section's range to CheckSection. CheckSection fills a
 * SectionParts by reading the tail records backwards from the section end, then the SoundOffset
 * and HeaderBlock from its front. Every read goes through ReadAt, and an Exception thrown by the
 * stream becomes the damaged message.
 */
#include "player/MovieFormat.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "player/MovieKeys.h"

namespace {

// The same bound as kFarPixel's reasoning in the header: a wider or taller header is refused as
// damaged.
constexpr int kMaxPictureSide = 16384;

// Reads exactly n bytes at pos; false when the file ends first.
bool ReadAt(TStream& file, int64_t pos, void* buffer, int32_t n) {
    if (pos < 0) return false;
    if (file.Seek(pos, soFromBeginning) != pos) return false;
    auto* p = static_cast<uint8_t*>(buffer);
    int32_t done = 0;
    // Read may deliver fewer bytes than asked, so the loop retries until n; a return of 0 or less
    // means the file ended first.
    while (done < n) {
        int32_t got = file.Read(p + done, n - done);
        if (got <= 0) return false;
        done += got;
    }
    return true;
}

bool MarkerIs(const char marker[12], const char* text) {
    // The marker counts up to its first NUL or all 12 bytes, and must have exactly the text's
    // length, so a marker that only starts with the text is refused.
    size_t len = strnlen(marker, 12);
    return len == std::strlen(text) && std::memcmp(marker, text, len) == 0;
}

String CheckSectionImpl(TStream& file, int64_t size, int64_t s, int64_t e, SectionParts& p) {
    const String damaged = kMsgDamaged;
    if (s < 0 || e > size || s >= e) return damaged;
    // SoundOffset, HeaderBlock and the tail records at the least.
    if (e - s < 4 + static_cast<int64_t>(sizeof(HeaderBlock)) + kSectionTailSize) return damaged;

    if (!ReadAt(file, e - kTrailerBack, &p.trailer, sizeof p.trailer)) return damaged;
    if (!ReadAt(file, e - kSettingsBack, &p.settings, sizeof p.settings)) return damaged;
    if (!ReadAt(file, e - kIndexLengthBack, &p.indexLength, 4)) return damaged;

    const int64_t bodyStart = s + 4;  // first byte after the SoundOffset
    if (p.indexLength < 0) return damaged;
    // The index text ends where L1 is stored: with e = 10000 and L1 = 500 it starts at 10000 - 228
    // - 500 = 9272.
    p.indexPos = e - kIndexLengthBack - p.indexLength;
    if (p.indexPos < bodyStart) return damaged;
    p.dataEnd = p.indexPos;

    p.clickLength = 0;
    p.clickPos = -1;
    if (IsOn(p.settings.clicksStored)) {
        // L2 lies in the 4 bytes just before the index text, and the ClickList text before L2, so
        // the frame data then ends at the ClickList.
        int64_t lengthPos = p.indexPos - 4;
        if (lengthPos < bodyStart) return damaged;
        if (!ReadAt(file, lengthPos, &p.clickLength, 4)) return damaged;
        if (p.clickLength < 0) return damaged;
        p.clickPos = lengthPos - p.clickLength;
        if (p.clickPos < bodyStart) return damaged;
        p.dataEnd = p.clickPos;
    }

    if (!ReadAt(file, s, &p.soundOffset, 4)) return damaged;
    // Example: a body written at dataStart 1000 with v = 1500 and found at s = 5000 has its
    // HeaderBlock at 5000 + 1500 - 1000 = 5500.
    p.framesBase = FramesBase(s, p.soundOffset, p.trailer.dataStart);
    p.soundPos = SoundPosition(s, p.soundOffset, p.trailer.dataStart);
    const int64_t framesStart = p.framesBase + static_cast<int64_t>(sizeof(HeaderBlock));
    if (p.framesBase < bodyStart || framesStart > p.dataEnd) return damaged;
    // A negative SoundOffset places the sound after the frame data, so it must lie between the
    // first frame record and dataEnd.
    if (p.soundOffset < 0 && (p.soundPos < framesStart || p.soundPos > p.dataEnd)) return damaged;

    if (!ReadAt(file, p.framesBase, &p.header, sizeof p.header)) return damaged;
    const MovieHeader& h = p.header.header;
    if (h.width < 1 || h.width > kMaxPictureSide || h.height < 1 || h.height > kMaxPictureSide)
        return damaged;
    if (h.frameCount < 1 || h.interval < 1) return damaged;
    // Every frame record holds at least its 4-byte end marker.
    const int64_t frameBytes = (p.soundOffset < 0 ? p.soundPos : p.dataEnd) - framesStart;
    if (static_cast<int64_t>(h.frameCount) * 4 > frameBytes) return damaged;
    if (p.settings.codec < kCodecJpeg) return damaged;
    return String();
}

}  // namespace

int32_t PictureCoord(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, -kFarPixel, kFarPixel));
}

int32_t RectExtent(int32_t from, int32_t to) {
    return static_cast<int32_t>(
        std::clamp<int64_t>(static_cast<int64_t>(to) - from, INT32_MIN, INT32_MAX));
}

int32_t FrameTimeMs(int32_t frame, int32_t interval) {
    return static_cast<int32_t>(
        std::clamp<int64_t>(static_cast<int64_t>(frame) * interval, 0, INT32_MAX));
}

void UnscrambleOverlayText(uint8_t text[40]) {
    for (int i = 0; i < 40; ++i) text[i] ^= kOverlayScramble[i];
}

String FieldText(const char* field, size_t width) { return String(field, strnlen(field, width)); }

int64_t FramesBase(int64_t s, int32_t v, int32_t dataStart) {
    // Zero or negative v: the HeaderBlock follows the SoundOffset at once.
    if (v <= 0) return s + 4;
    return s + static_cast<int64_t>(v) - static_cast<int64_t>(dataStart);
}

int64_t SoundPosition(int64_t s, int32_t v, int32_t dataStart) {
    if (v == 0) return -1;
    if (v > 0) return s + 4;
    // A negative v is subtracted, so s - (-300) - dataStart lies 300 bytes further on.
    return s - static_cast<int64_t>(v) - static_cast<int64_t>(dataStart);
}

String CheckSection(TStream& file, int64_t s, int64_t e, SectionParts* parts) {
    SectionParts local{};
    SectionParts& p = parts ? *parts : local;
    // Reset first, so no field from an earlier call survives in the caller's parts.
    p = SectionParts{};
    try {
        return CheckSectionImpl(file, file.Size(), s, e, p);
    } catch (const Exception&) {
        return kMsgDamaged;
    }
}

String ReadMovieLayout(TStream& file, MovieLayout& out) {
    out = MovieLayout{};
    try {
        const int64_t size = file.Size();
        out.fileSize = size;
        if (size < static_cast<int64_t>(sizeof(SectionTrailer))) return kMsgNoMovie;

        if (size >= static_cast<int64_t>(sizeof(MultiSectionTrailer))) {
            if (!ReadAt(file, size - sizeof(MultiSectionTrailer), &out.multiTrailer,
                        sizeof out.multiTrailer))
                return kMsgNoMovie;
            out.multi = MarkerIs(out.multiTrailer.marker, kMultiMarker);
        }

        if (out.multi) {
            const int32_t n = out.multiTrailer.sectionCount;
            if (n < 1 || n > kMaxSections) return kMsgDamaged;
            // The n 80-byte records end where the trailer starts: n = 3 puts the table at size -
            // 68 - 240.
            const int64_t tablePos = size - static_cast<int64_t>(sizeof(MultiSectionTrailer)) -
                                     static_cast<int64_t>(sizeof(SectionRecord)) * n;
            if (tablePos < 0) return kMsgDamaged;
            out.sections.resize(n);
            if (!ReadAt(file, tablePos, out.sections.data(),
                        static_cast<int32_t>(sizeof(SectionRecord)) * n))
                return kMsgDamaged;
            for (SectionRecord& r : out.sections) {
                r.name[sizeof r.name - 1] = 0;  // a full name field still ends here
                // Each section must end before the table, and its start must come before its end.
                if (r.start < 0 || r.start >= r.end || r.end > tablePos) return kMsgDamaged;
                String msg = CheckSection(file, r.start, r.end);
                if (!msg.empty()) return msg;
            }
            return String();
        }

        out.multiTrailer = MultiSectionTrailer{};
        if (!ReadAt(file, size - sizeof(SectionTrailer), &out.trailer, sizeof out.trailer))
            return kMsgNoMovie;
        // A file that does not even end like a section most likely has no movie.
        const String failure =
            MarkerIs(out.trailer.marker, kSectionMarker) ? kMsgDamaged : kMsgNoMovie;
        SectionRecord r{};
        r.start = out.trailer.dataStart;
        // SectionRecord::end is int32, so a file longer than INT32_MAX is refused rather than cut
        // short.
        if (size > INT32_MAX) return failure;
        r.end = static_cast<int32_t>(size);
        if (r.start < 0 || r.start >= r.end) return failure;
        if (!CheckSection(file, r.start, r.end).empty()) return failure;
        out.sections.push_back(r);
        return String();
    } catch (const Exception&) {
        return kMsgDamaged;
    }
}
