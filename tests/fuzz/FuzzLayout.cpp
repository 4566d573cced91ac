/*
 * Fuzz target for the movie-file layout reader. ReadMovieLayout either refuses with one of two
 * known messages or returns sections. Each accepted section is checked again with CheckSection and
 * held to the position rules its readers depend on. A multi-section file must match the trailer's
 * section count, and its sections must end before the section table at the file's tail. A
 * single-section file must be one section from the trailer's data start to the end. The header,
 * settings and trailer records must equal the file's own bytes, and a second reading must agree
 * with the first.
 */
#include <cstring>

#include "player/MovieFormat.h"
#include "tests/fuzz/FuzzTargets.h"

namespace {

constexpr const char* kName = "fuzz_layout";

void Expect(bool ok, const char* what) { fuzz::Check(ok, kName, what); }

// What an accepted section promises to the readers that follow.
void CheckAcceptedSection(TMemoryStream& file, const uint8_t* data, int64_t size,
                          const SectionRecord& r) {
    const int64_t s = r.start, e = r.end;
    Expect(s >= 0 && s < e && e <= size, "section outside the file");
    Expect(std::memchr(r.name, 0, sizeof r.name) != nullptr, "section name without its NUL");

    SectionParts p;
    Expect(CheckSection(file, s, e, &p).empty(), "accepted section fails its own check");
    // The first 4 bytes of a section belong to no part, so no part may start before bodyStart.
    const int64_t bodyStart = s + 4;
    // The key-frame index ends kIndexLengthBack before the section end. With indexLength 40, for
    // example, it must start at e - kIndexLengthBack - 40.
    Expect(p.indexLength >= 0 && p.indexPos == e - kIndexLengthBack - p.indexLength &&
               p.indexPos >= bodyStart,
           "key-frame index outside the section");
    // When clicks are stored, the click list ends 4 bytes before the index and frame data stops
    // where the list begins. Otherwise clickPos is -1, clickLength is 0 and frame data runs up to
    // the index.
    if (p.settings.clicksStored == 1) {
        Expect(p.clickLength >= 0 && p.clickPos == p.indexPos - 4 - p.clickLength &&
                   p.clickPos >= bodyStart && p.dataEnd == p.clickPos,
               "click list outside the section");
    } else {
        Expect(p.clickLength == 0 && p.clickPos == -1 && p.dataEnd == p.indexPos,
               "click list without clicks");
    }
    const int64_t framesStart = p.framesBase + static_cast<int64_t>(sizeof(HeaderBlock));
    Expect(p.framesBase >= bodyStart && framesStart <= p.dataEnd,
           "header block outside the frame data");
    // The sign of soundOffset chooses the sound's place: 0 means no sound, so soundPos is -1. A
    // positive offset puts the sound at the body start, and a negative one puts it inside the
    // frame data.
    if (p.soundOffset == 0) Expect(p.soundPos == -1, "sound without a sound offset");
    if (p.soundOffset > 0) Expect(p.soundPos == bodyStart, "sound not at the section start");
    if (p.soundOffset < 0)
        Expect(p.soundPos >= framesStart && p.soundPos <= p.dataEnd,
               "sound outside the frame data");

    const MovieHeader& h = p.header.header;
    Expect(h.width >= 1 && h.width <= 16384 && h.height >= 1 && h.height <= 16384,
           "picture size out of range");
    Expect(h.frameCount >= 1 && h.interval >= 1, "no frames or no interval");
    // Each frame needs at least 4 bytes, counted up to the sound when the sound lies among the
    // frames; 10 frames, for example, need 40 bytes between framesStart and frameEnd. The int64_t
    // cast keeps frameCount * 4 from overflowing.
    const int64_t frameEnd = p.soundOffset < 0 ? p.soundPos : p.dataEnd;
    Expect(int64_t(h.frameCount) * 4 <= frameEnd - framesStart,
           "more frames than the frame data holds");
    Expect(p.settings.codec >= 0, "negative codec");

    // The records are the file's bytes.
    Expect(std::memcmp(&p.header, data + p.framesBase, sizeof p.header) == 0,
           "header block not the file's");
    // The settings and trailer lie at fixed distances back from the section end.
    Expect(std::memcmp(&p.settings, data + e - kSettingsBack, sizeof p.settings) == 0,
           "settings not the file's");
    Expect(std::memcmp(&p.trailer, data + e - kTrailerBack, sizeof p.trailer) == 0,
           "trailer not the file's");
}

}  // namespace

int RunLayoutInput(const uint8_t* data, size_t size) {
    fuzz::AnswerMessageBoxes();
    if (size > INT32_MAX) return 0;
    TMemoryStream file;
    if (size > 0) file.WriteBuffer(data, static_cast<int32_t>(size));
    file.SetPosition(0);
    const int64_t n = static_cast<int64_t>(size);

    MovieLayout layout;
    const String message = ReadMovieLayout(file, layout);
    // fileSize must be set even when the file is refused.
    Expect(layout.fileSize == n, "file size not recorded");
    if (!message.empty()) {
        Expect(message == kMsgNoMovie || message == kMsgDamaged, "unknown refusal message");
        return 0;
    }

    Expect(!layout.sections.empty(), "accepted movie without sections");
    if (layout.multi) {
        Expect(static_cast<int64_t>(layout.sections.size()) == layout.multiTrailer.sectionCount &&
                   layout.sections.size() <= static_cast<size_t>(kMaxSections),
               "section count not the trailer's");
        // The section table and the multi trailer take the file's last bytes, so the table starts
        // at n minus the trailer size minus one SectionRecord per section.
        const int64_t tablePos =
            n - static_cast<int64_t>(sizeof(MultiSectionTrailer)) -
            static_cast<int64_t>(sizeof(SectionRecord) * layout.sections.size());
        for (const SectionRecord& r : layout.sections)
            Expect(r.end <= tablePos, "section overlaps the section table");
    } else {
        Expect(layout.sections.size() == 1 && layout.sections[0].end == n &&
                   layout.sections[0].start == layout.trailer.dataStart,
               "single section not the whole tail");
    }
    for (const SectionRecord& r : layout.sections) CheckAcceptedSection(file, data, n, r);

    // Reading again gives the same answer.
    MovieLayout again;
    // The stream is not rewound, so the second reading must not depend on the position that the
    // earlier calls left behind.
    Expect(ReadMovieLayout(file, again).empty() && again.sections.size() == layout.sections.size(),
           "second reading differs");
    return 0;
}
