// Sound conversion classes on the audio compression manager.
#include "player/CACM.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/ByteOrder.h"
#include "player/PlayForm.h"
#include "vcl/Dialogs.h"
#include "vcl/Forms.h"

// Wraps the audio compression manager for two converters that share one chunked conversion loop.
// CACM opens a driver it found by enumeration and two streams on it, while CACMDE opens one
// decoding stream whose driver the manager chooses. Each object first sizes two format buffers to
// the largest format any driver reports; the caller copies formats in with SetFormats, Open then
// opens the streams, and Convert either reports the output size or decodes through ConvertStream.
// Driver searches run through static enumeration callbacks that share a DriverSearch passed as the
// callback instance; the list mode of that search fills this global FormatList, shared by every
// CACM.
TFormatList FormatList;

namespace {

// Source bytes fed to the stream per acmStreamConvert call; the two staging buffers are this size
// and its converted size.
constexpr uint32_t kChunk = 50000;
// Capacity of each buffer FormatEnumProc allocates, so the largest format it can read or copy out
// has a cbSize of 32.
constexpr uint32_t kListFormatSize = 50;
// A formatIndex of this value switches FindDriver and FormatEnumProc from single-format lookup to
// collecting a list.
constexpr uint16_t kListMode = 0xFFFF;

// Whole size of a WAVEFORMATEX: the 18-byte fixed part plus the little-endian cbSize at byte 16,
// so a cbSize of 14 gives 32.
uint32_t FormatSize(const uint8_t* format) { return 18u + GetLE16(format + 16); }

// Copies cbSize + 18 bytes of format into a buffer of capacity bytes; a
// format that claims more than fits leaves the buffer zeroed.
void CopyFormat(uint8_t* buffer, uint32_t capacity, const uint8_t* format) {
    if (!buffer) return;
    // A null format is treated like an oversized one; with a capacity of 0 nothing is written
    // either way.
    if (!format || FormatSize(format) > capacity) {
        std::memset(buffer, 0, capacity);
        return;
    }
    std::memcpy(buffer, format, FormatSize(format));
}

// Asks across all drivers (null handle) for the largest format size; a failing query gives 0, and
// buffers of size 0 then stay empty because CopyFormat writes nothing into them.
uint32_t MaxFormatSizeOfAll() {
    DWORD size = 0;
    if (acmMetrics(nullptr, ACM_METRIC_MAX_SIZE_FORMAT, &size) != MMSYSERR_NOERROR) size = 0;
    return size;
}

// The chunk loop shared by both classes. stopOnHook: a false answer of
// ProgressHook ends the conversion with 0.
int ConvertStream(HACMSTREAM stream, ACMSTREAMHEADER& header, const uint8_t* src,
                  uint32_t srcLength, uint8_t* dst, uint32_t* dstLength, bool stopOnHook,
                  void (*error)(void* self, const char* text), void* self) {
    // A null length pointer gives 0 without an error box.
    if (!dstLength) return 0;
    DWORD total = 0;
    if (acmStreamSize(stream, srcLength, &total, ACM_STREAMSIZEF_SOURCE) != MMSYSERR_NOERROR) {
        error(self, "acmStreamSize error!");
        return 0;
    }
    // Size query: *dstLength becomes the acmStreamSize estimate for the whole source, and nothing
    // is prepared or converted.
    if (*dstLength == 0) {
        *dstLength = total;
        return 1;
    }
    // A null dst counts as zero capacity, so the first chunk that yields any output fails the room
    // check below.
    const uint32_t capacity = dst ? *dstLength : 0;
    DWORD chunkOut = 0;
    // The converted size of one full chunk fixes the destination staging buffer, which is at least
    // one byte long.
    if (acmStreamSize(stream, kChunk, &chunkOut, ACM_STREAMSIZEF_SOURCE) != MMSYSERR_NOERROR) {
        error(self, "acmStreamSize error!");
        return 0;
    }
    std::vector<uint8_t> srcChunk(kChunk);
    std::vector<uint8_t> dstChunk(std::max<DWORD>(chunkOut, 1));

    // The header is prepared once with full-size buffers and reused for every chunk; only the
    // lengths change between calls.
    std::memset(&header, 0, sizeof header);
    header.cbStruct = sizeof header;
    header.fdwStatus = 0;
    header.pbSrc = srcChunk.data();
    header.cbSrcLength = kChunk;
    header.pbDst = dstChunk.data();
    header.cbDstLength = chunkOut;
    header.cbDstLengthUsed = 0;
    if (acmStreamPrepareHeader(stream, &header, 0) != MMSYSERR_NOERROR) {
        error(self, "ap error!");
        return 0;
    }

    int result = 1;
    uint32_t d = 0;
    uint32_t p = 0;
    while (p < srcLength) {
        // An end signal stops the conversion between chunks, without a
        // message: the program is to end.
        if (Application->EndSignalled()) {
            d = 0;
            result = 0;
            break;
        }
        // Worked: a srcLength of 120000 gives chunks of 50000, 50000 and 20000 when the stream
        // takes each chunk whole; only the third carries ACM_STREAMCONVERTF_END.
        const uint32_t n = std::min(kChunk, srcLength - p);
        std::memcpy(srcChunk.data(), src + p, n);
        header.cbSrcLength = n;
        header.cbDstLength = chunkOut;
        header.cbDstLengthUsed = 0;
        const bool last = n == srcLength - p;
        const DWORD flags = last ? (ACM_STREAMCONVERTF_BLOCKALIGN | ACM_STREAMCONVERTF_END)
                                 : ACM_STREAMCONVERTF_BLOCKALIGN;
        if (acmStreamConvert(stream, &header, flags) != MMSYSERR_NOERROR) {
            error(self, "ac error!");
            d = 0;
            result = 0;
            break;
        }
        const uint32_t used = header.cbDstLengthUsed;
        // capacity - d cannot wrap, since d grows only by amounts that passed this check.
        if (used > capacity - d) {
            // The destination is full before the source is.
            error(self, "ac error! (output larger than the destination)");
            d = 0;
            result = 0;
            break;
        }
        if (used) std::memcpy(dst + d, dstChunk.data(), used);
        d += used;
        // The last chunk ends the loop even if the stream took only part of it.
        if (last) break;
        if (header.cbSrcLengthUsed == 0) {
            // The stream takes nothing of this chunk: it would get it again forever.
            error(self, "ac error!");
            d = 0;
            result = 0;
            break;
        }
        // A partly taken chunk advances p only by what was used, so the rest is copied again at
        // the start of the next round.
        p += std::min<uint32_t>(header.cbSrcLengthUsed, n);
        // Truncated percentage: in the example above the hook sees 41 and then 83, and never 100
        // because the last chunk breaks first.
        const auto percent = static_cast<int32_t>(p * 100.0 / srcLength);
        // With stopOnHook false (CACMDE) the hook is still called but its answer is ignored. A
        // stop here keeps d, so *dstLength reports the bytes produced so far, while the error
        // paths reset it to 0.
        if (ProgressHook && !ProgressHook(percent) && stopOnHook) {
            result = 0;
            break;
        }
    }
    *dstLength = d;

    // Unprepare expects the lengths given at prepare time, so they are restored whatever the last
    // chunk set; an unprepare failure turns even a finished conversion into 0.
    header.cbSrcLength = kChunk;
    header.cbSrcLengthUsed = kChunk;
    header.cbDstLength = chunkOut;
    header.cbDstLengthUsed = 0;
    if (acmStreamUnprepareHeader(stream, &header, 0) != MMSYSERR_NOERROR) {
        error(self, "au error!");
        result = 0;
    }
    return result;
}

// Opens a non-real-time conversion stream from src to dst on driver (null:
// the manager picks one); the stream handle is null when it fails.
bool OpenConversionStream(HACMSTREAM& stream, HACMDRIVER driver, uint8_t* src, uint8_t* dst) {
    // Non-real-time lets the driver take as long as it needs; no filter and no callback are given.
    if (acmStreamOpen(&stream, driver, reinterpret_cast<WAVEFORMATEX*>(src),
                      reinterpret_cast<WAVEFORMATEX*>(dst), nullptr, 0, 0,
                      ACM_STREAMOPENF_NONREALTIME) == MMSYSERR_NOERROR)
        return true;
    stream = nullptr;
    return false;
}

// Process-wide state of the codec test.
uint16_t CodecSoughtTag = 0;
// Shared by every CACMDE: HasCodecFor resets them and CodecEnumProc, which gets no instance data,
// counts into them, so two searches must not run at the same time.
int32_t CodecMatchCount = 0;

}  // namespace

// ---------------------------------------------------------------------------

CACM::CACM(HWND owner)
    : FDriver(nullptr),
      FDriverId(nullptr),
      FEncStream(nullptr),
      FDecStream(nullptr),
      FMaxFormatSize(0),
      FPcmFormat(nullptr),
      FCodecFormat(nullptr),
      FSearch{},
      FHeader{},
      FOwner(owner) {
    // The format buffers are sized first; the global list count is set to 0, so a new CACM starts
    // with an empty list.
    FMaxFormatSize = AllocFormatBuffers();
    std::memset(&FSearch, 0, sizeof FSearch);
    FormatList.count = 0;
}

CACM::~CACM() {
    delete[] FPcmFormat;
    delete[] FCodecFormat;
    // Streams are closed before the driver they were opened on.
    if (FEncStream) acmStreamClose(FEncStream, 0);
    if (FDecStream) acmStreamClose(FDecStream, 0);
    if (FDriver) acmDriverClose(FDriver, 0);
    // Frees the global FormatList, which empties it for every other CACM as well.
    FreeFormatList();
}

void CACM::ShowError(const char* text) { MessageBoxA(FOwner, text, "Message", MB_OK); }

// Both buffers are zero-filled, so a format that is never copied in stays all zero.
uint32_t CACM::AllocFormatBuffers() {
    const uint32_t size = MaxFormatSizeOfAll();
    FPcmFormat = new uint8_t[size]();
    FCodecFormat = new uint8_t[size]();
    return size;
}

void CACM::SetFormats(const uint8_t* pcmFormat, const uint8_t* codecFormat) {
    CopyFormat(FPcmFormat, FMaxFormatSize, pcmFormat);
    CopyFormat(FCodecFormat, FMaxFormatSize, codecFormat);
}

int CACM::FindDriver(HACMDRIVERID* outId, uint16_t formatTag, uint16_t formatIndex,
                     uint8_t* outFormat, uint32_t outSize) {
    // The search fields are reset before each enumeration; in list mode the previous list is freed
    // first so the new one starts at index 0.
    FSearch.found = 0;
    FSearch.foundId = nullptr;
    FSearch.formatTag = formatTag;
    FSearch.formatIndex = formatIndex;
    FSearch.outFormat = outFormat;
    FSearch.outSize = outSize;
    if (formatIndex == kListMode) FreeFormatList();
    // A failing enumeration gives 0 even when a driver had already matched, and *outId is left
    // untouched.
    if (acmDriverEnum(DriverEnumProc, reinterpret_cast<DWORD_PTR>(&FSearch), 0) != MMSYSERR_NOERROR)
        return 0;
    if (outId) *outId = FSearch.foundId;
    return FSearch.found;
}

// Opens each enumerated driver, publishes its handle in search->openDriver so FormatEnumProc can
// read details on it, enumerates all its formats (tag 0, no flags) and closes it again. Returning
// TRUE moves on to the next driver, which is why a later match overwrites an earlier one; a driver
// that fails to open returns FALSE and so ends the enumeration.
BOOL CALLBACK CACM::DriverEnumProc(HACMDRIVERID id, DWORD_PTR instance, DWORD /*support*/) {
    auto* search = reinterpret_cast<DriverSearch*>(instance);
    HACMDRIVER driver = nullptr;
    if (acmDriverOpen(&driver, id, 0) != MMSYSERR_NOERROR) return FALSE;
    search->openDriver = driver;
    DWORD size = 0;
    if (acmMetrics(driver, ACM_METRIC_MAX_SIZE_FORMAT, &size) != MMSYSERR_NOERROR) size = 0;
    // The enumeration buffer holds at least the 18-byte fixed part even when the driver reports
    // less or the metric fails.
    size = std::max<DWORD>(size, 18);
    auto* buffer = new uint8_t[size]();
    ACMFORMATDETAILSA details;
    std::memset(&details, 0, sizeof details);
    details.cbStruct = sizeof details;
    details.dwFormatTag = 0;
    details.pwfx = reinterpret_cast<WAVEFORMATEX*>(buffer);
    details.cbwfx = size;
    acmFormatEnumA(driver, &details, FormatEnumProc, instance, 0);
    delete[] buffer;
    acmDriverClose(driver, 0);
    search->openDriver = nullptr;
    return TRUE;
}

// Skips formats of other tags, and in single mode formats at other indices. A match records the
// driver and reads the format again by index into a 50-byte buffer. Single mode copies it out and
// returns FALSE, which stops this driver's formats after its first match; list mode filters the
// format, stores it and carries on.
BOOL CALLBACK CACM::FormatEnumProc(HACMDRIVERID id, ACMFORMATDETAILSA* details, DWORD_PTR instance,
                                   DWORD /*support*/) {
    auto* search = reinterpret_cast<DriverSearch*>(instance);
    const bool listMode = search->formatIndex == kListMode;
    if (details->dwFormatTag != search->formatTag) return TRUE;
    if (!listMode && details->dwFormatIndex != search->formatIndex) return TRUE;

    search->foundId = id;
    search->found = 1;

    auto* format = new uint8_t[kListFormatSize]();
    // The tag goes into the buffer's wFormatTag as well as into dwFormatTag before the details
    // query.
    PutLE16(format, search->formatTag);
    ACMFORMATDETAILSA read;
    std::memset(&read, 0, sizeof read);
    read.cbStruct = sizeof read;
    read.dwFormatIndex = listMode ? details->dwFormatIndex : search->formatIndex;
    read.dwFormatTag = search->formatTag;
    read.pwfx = reinterpret_cast<WAVEFORMATEX*>(format);
    read.cbwfx = kListFormatSize;
    const bool ok =
        acmFormatDetailsA(search->openDriver, &read, ACM_FORMATDETAILSF_INDEX) == MMSYSERR_NOERROR;

    if (!listMode) {
        // Only a format that fits both buffers is copied.
        if (ok && search->outFormat &&
            FormatSize(format) <= std::min(search->outSize, kListFormatSize))
            std::memcpy(search->outFormat, format, FormatSize(format));
        delete[] format;
        return FALSE;
    }

    // A failed read in list mode stops this driver's formats, though the driver still counts as
    // found.
    if (!ok) {
        delete[] format;
        return FALSE;
    }
    bool pass = true;
    // When outFormat holds a nonzero nChannels (offset 2), only formats with the same channel
    // count and nSamplesPerSec (offset 4) are listed; a zero channel count lists every format.
    if (search->outFormat && search->outSize >= 18) {
        const uint16_t channels = GetLE16(search->outFormat + 2);
        pass = channels == 0 || (GetLE16(format + 2) == channels &&
                                 GetLE32(format + 4) == GetLE32(search->outFormat + 4));
    }
    // Holds at most 1000 entries; formats past that or filtered out are freed here, and stored
    // ones belong to the list until FreeFormatList.
    if (pass && FormatList.count < 1000) {
        FormatList.formats[FormatList.count] = format;
        FormatList.indices[FormatList.count] = details->dwFormatIndex;
        ++FormatList.count;
    } else {
        delete[] format;
    }
    return TRUE;
}

void CACM::FreeFormatList() {
    for (int32_t i = 0; i < FormatList.count; ++i) {
        delete[] FormatList.formats[i];
        FormatList.formats[i] = nullptr;
    }
    FormatList.count = 0;
}

// SetFormats must run first, since both streams are opened from the object's buffers: PCM to
// codec, then codec to PCM, both on this driver. When a stream fails, the driver stays open until
// the destructor closes it.
int CACM::Open(HACMDRIVERID id) {
    FDriverId = id;
    if (acmDriverOpen(&FDriver, id, 0) != MMSYSERR_NOERROR) {
        FDriver = nullptr;
        ShowError("acmDriverOpen error!");
        return 0;
    }
    if (!OpenEncStream(FPcmFormat, FCodecFormat)) return 0;
    return OpenDecStream(FCodecFormat, FPcmFormat);
}

int CACM::OpenEncStream(uint8_t* src, uint8_t* dst) {
    if (OpenConversionStream(FEncStream, FDriver, src, dst)) return 1;
    ShowError("acmStreamOpen error!");
    return 0;
}

int CACM::OpenDecStream(uint8_t* src, uint8_t* dst) {
    if (OpenConversionStream(FDecStream, FDriver, src, dst)) return 1;
    ShowError("acmStreamOpen error!");
    return 0;
}

// Uses only the decoding stream; a false ProgressHook answer aborts it with 0.
int CACM::Convert(const uint8_t* src, uint32_t srcLength, uint8_t* dst, uint32_t* dstLength) {
    return ConvertStream(
        FDecStream, FHeader, src, srcLength, dst, dstLength, true,
        [](void* self, const char* text) { static_cast<CACM*>(self)->ShowError(text); }, this);
}

// ---------------------------------------------------------------------------

CACMDE::CACMDE(HWND owner)
    : FStream(nullptr),
      FMaxFormatSize(0),
      FPcmFormat(nullptr),
      FCompressedFormat(nullptr),
      FHeader{},
      FOwner(owner) {
    FMaxFormatSize = AllocFormatBuffers();
}

CACMDE::~CACMDE() {
    delete[] FPcmFormat;
    delete[] FCompressedFormat;
    if (FStream) acmStreamClose(FStream, 0);
}

void CACMDE::ShowError(const char* text) { MessageBoxA(FOwner, text, "Message", MB_OK); }

uint32_t CACMDE::AllocFormatBuffers() {
    const uint32_t size = MaxFormatSizeOfAll();
    FPcmFormat = new uint8_t[size]();
    FCompressedFormat = new uint8_t[size]();
    return size;
}

void CACMDE::SetFormats(const uint8_t* pcm, const uint8_t* compressed) {
    CopyFormat(FPcmFormat, FMaxFormatSize, pcm);
    CopyFormat(FCompressedFormat, FMaxFormatSize, compressed);
}

// Enumerates all drivers synchronously through CodecEnumProc, which counts every format tag equal
// to the sought one; any count above 0 gives true.
bool CACMDE::HasCodecFor(uint16_t formatTag) {
    CodecSoughtTag = formatTag;
    CodecMatchCount = 0;
    acmDriverEnum(CodecEnumProc, 0, 0);
    return CodecMatchCount != 0;
}

BOOL CALLBACK CACMDE::CodecEnumProc(HACMDRIVERID id, DWORD_PTR /*instance*/, DWORD support) {
    // Drivers without codec support are skipped; every path returns TRUE, so all drivers are
    // visited.
    if (!(support & ACMDRIVERDETAILS_SUPPORTF_CODEC)) return TRUE;
    ACMDRIVERDETAILSA details;
    std::memset(&details, 0, sizeof details);
    details.cbStruct = sizeof details;
    if (acmDriverDetailsA(id, &details, 0) != MMSYSERR_NOERROR) return TRUE;
    HACMDRIVER driver = nullptr;
    if (acmDriverOpen(&driver, id, 0) != MMSYSERR_NOERROR) return TRUE;
    // Walks the driver's format tags by index; a failing tag query just skips that index.
    for (DWORD i = 0; i < details.cFormatTags; ++i) {
        ACMFORMATTAGDETAILSA tag;
        std::memset(&tag, 0, sizeof tag);
        tag.cbStruct = sizeof tag;
        tag.dwFormatTagIndex = i;
        if (acmFormatTagDetailsA(driver, &tag, ACM_FORMATTAGDETAILSF_INDEX) == MMSYSERR_NOERROR &&
            tag.dwFormatTag == CodecSoughtTag)
            ++CodecMatchCount;
    }
    acmDriverClose(driver, 0);
    return TRUE;
}

// Decodes from the compressed format to PCM held in the object's buffers, so SetFormats must come
// first.
int CACMDE::Open() { return OpenDecStream(FCompressedFormat, FPcmFormat); }

int CACMDE::OpenDecStream(uint8_t* src, uint8_t* dst) {
    if (OpenConversionStream(FStream, nullptr, src, dst)) return 1;
    ShowError("OpenDecStream error!");
    return 0;
}

// Unlike CACM::Convert, the progress hook cannot stop this conversion.
int CACMDE::Convert(const uint8_t* src, uint32_t srcLength, uint8_t* dst, uint32_t* dstLength) {
    return ConvertStream(
        FStream, FHeader, src, srcLength, dst, dstLength, false,
        [](void* self, const char* text) { static_cast<CACMDE*>(self)->ShowError(text); }, this);
}
