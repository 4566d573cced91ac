// Audio compression manager: drivers that convert compressed sound formats
// to PCM, their format enumeration and non-real-time conversion streams.
//
// Built-in drivers (in enumeration order): MPEG layer-3 (tag 85) and
// TrueSpeech (tag 34), both decoders backed by libavcodec and both flagged as
// codecs. They decode to 16-bit PCM of the destination format; libswresample
// converts the sample rate and channel count when the destination asks for
// it (one channel to two is copied to both, two to one is their mean).
//
// Formats are WAVEFORMATEX byte layouts: 18 bytes followed by cbSize extra
// bytes. Every call runs synchronously on the calling thread; the manager
// itself is not locked, so use it from one thread at a time.
#pragma once

#include <cstdint>
#include <memory>

#include "base/WinTypes.h"
#include "platform/MMSystem.h"

#pragma pack(push, 1)
struct WAVEFORMATEX {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;
    WORD wBitsPerSample;
    WORD cbSize;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18);
using LPWAVEFORMATEX = WAVEFORMATEX*;

constexpr WORD WAVE_FORMAT_PCM = 1;
constexpr WORD WAVE_FORMAT_DSPGROUP_TRUESPEECH = 34;
constexpr WORD WAVE_FORMAT_MPEGLAYER3 = 85;

struct HACMDRIVERID__;
struct HACMDRIVER__;
struct HACMSTREAM__;
using HACMDRIVERID = HACMDRIVERID__*;
using HACMDRIVER = HACMDRIVER__*;
using HACMSTREAM = HACMSTREAM__*;
using HACMOBJ = void*;

// Results besides MMSYSERR_NOERROR, MMSYSERR_ERROR and MMSYSERR_INVALPARAM.
constexpr MMRESULT ACMERR_BASE = 512;
constexpr MMRESULT ACMERR_NOTPOSSIBLE = ACMERR_BASE + 0;
constexpr MMRESULT ACMERR_BUSY = ACMERR_BASE + 1;
constexpr MMRESULT ACMERR_UNPREPARED = ACMERR_BASE + 2;
constexpr MMRESULT ACMERR_CANCELED = ACMERR_BASE + 3;

constexpr UINT ACM_METRIC_MAX_SIZE_FORMAT = 50;

constexpr DWORD ACM_DRIVERENUMF_NOLOCAL = 0x40000000;
constexpr DWORD ACM_DRIVERENUMF_DISABLED = 0x80000000;

constexpr DWORD ACMDRIVERDETAILS_SUPPORTF_CODEC = 0x00000001;
constexpr DWORD ACMDRIVERDETAILS_SUPPORTF_CONVERTER = 0x00000002;
constexpr DWORD ACMDRIVERDETAILS_SUPPORTF_FILTER = 0x00000004;
constexpr DWORD ACMDRIVERDETAILS_SUPPORTF_LOCAL = 0x40000000;
constexpr DWORD ACMDRIVERDETAILS_SUPPORTF_DISABLED = 0x80000000;

constexpr DWORD ACM_FORMATDETAILSF_INDEX = 0x00000000;
constexpr DWORD ACM_FORMATDETAILSF_FORMAT = 0x00000001;
constexpr DWORD ACM_FORMATTAGDETAILSF_INDEX = 0x00000000;

constexpr DWORD ACM_STREAMOPENF_QUERY = 0x00000001;
constexpr DWORD ACM_STREAMOPENF_NONREALTIME = 0x00000004;
constexpr DWORD ACM_STREAMSIZEF_SOURCE = 0x00000000;
constexpr DWORD ACM_STREAMSIZEF_DESTINATION = 0x00000001;
constexpr DWORD ACM_STREAMCONVERTF_BLOCKALIGN = 0x00000004;
constexpr DWORD ACM_STREAMCONVERTF_START = 0x00000010;
constexpr DWORD ACM_STREAMCONVERTF_END = 0x00000020;

constexpr DWORD ACMSTREAMHEADER_STATUSF_DONE = 0x00010000;
constexpr DWORD ACMSTREAMHEADER_STATUSF_PREPARED = 0x00020000;

struct ACMDRIVERDETAILSA {
    DWORD cbStruct;
    DWORD fdwSupport;
    DWORD cFormatTags;
    DWORD cFilterTags;
    char szShortName[32];
    char szLongName[128];
};

struct ACMFORMATTAGDETAILSA {
    DWORD cbStruct;
    DWORD dwFormatTagIndex;
    DWORD dwFormatTag;
    DWORD cbFormatSize;
    DWORD fdwSupport;
    DWORD cStandardFormats;
    char szFormatTag[48];
};

struct ACMFORMATDETAILSA {
    DWORD cbStruct;
    DWORD dwFormatIndex;
    DWORD dwFormatTag;
    DWORD fdwSupport;
    LPWAVEFORMATEX pwfx;
    DWORD cbwfx;
    char szFormat[128];
};

struct ACMSTREAMHEADER {
    DWORD cbStruct;
    DWORD fdwStatus;
    DWORD_PTR dwUser;
    BYTE* pbSrc;
    DWORD cbSrcLength;
    DWORD cbSrcLengthUsed;
    DWORD_PTR dwSrcUser;
    BYTE* pbDst;
    DWORD cbDstLength;
    DWORD cbDstLengthUsed;
    DWORD_PTR dwDstUser;
    DWORD dwReservedDriver[10];
};

using ACMDRIVERENUMCB = BOOL(CALLBACK*)(HACMDRIVERID hadid, DWORD_PTR dwInstance, DWORD fdwSupport);
using ACMFORMATENUMCBA = BOOL(CALLBACK*)(HACMDRIVERID hadid, ACMFORMATDETAILSA* pafd,
                                         DWORD_PTR dwInstance, DWORD fdwSupport);

// ACM_METRIC_MAX_SIZE_FORMAT: the largest format (18 + cbSize) of any
// enabled driver, as a DWORD at pMetric. hao may be null or a driver handle.
MMRESULT acmMetrics(HACMOBJ hao, UINT uMetric, void* pMetric);
// Calls fnCallback for every enabled driver (disabled ones too with
// ACM_DRIVERENUMF_DISABLED) until it returns FALSE.
MMRESULT acmDriverEnum(ACMDRIVERENUMCB fnCallback, DWORD_PTR dwInstance, DWORD fdwEnum);
MMRESULT acmDriverDetailsA(HACMDRIVERID hadid, ACMDRIVERDETAILSA* padd, DWORD fdwDetails);
MMRESULT acmDriverOpen(HACMDRIVER* phad, HACMDRIVERID hadid, DWORD fdwOpen);
MMRESULT acmDriverClose(HACMDRIVER had, DWORD fdwClose);
// With pafd->dwFormatTag 0: every format of every tag of the driver; else
// only that tag's formats. pafd->pwfx receives each format (up to cbwfx).
MMRESULT acmFormatEnumA(HACMDRIVER had, ACMFORMATDETAILSA* pafd, ACMFORMATENUMCBA fnCallback,
                        DWORD_PTR dwInstance, DWORD fdwEnum);
// ACM_FORMATDETAILSF_INDEX: the format dwFormatIndex of dwFormatTag into pwfx
// (cbwfx bytes at most; ACMERR_NOTPOSSIBLE when it does not fit).
MMRESULT acmFormatDetailsA(HACMDRIVER had, ACMFORMATDETAILSA* pafd, DWORD fdwDetails);
MMRESULT acmFormatTagDetailsA(HACMDRIVER had, ACMFORMATTAGDETAILSA* paftd, DWORD fdwDetails);
// had null: the first enabled driver that can convert pwfxSrc to pwfxDst.
// The filter, callback and instance must be null/0.
MMRESULT acmStreamOpen(HACMSTREAM* phas, HACMDRIVER had, WAVEFORMATEX* pwfxSrc,
                       WAVEFORMATEX* pwfxDst, void* pwfltr, DWORD_PTR dwCallback,
                       DWORD_PTR dwInstance, DWORD fdwOpen);
// ACM_STREAMSIZEF_SOURCE: an upper bound of the output for cbInput source bytes.
MMRESULT acmStreamSize(HACMSTREAM has, DWORD cbInput, DWORD* pdwOutputBytes, DWORD fdwSize);
MMRESULT acmStreamPrepareHeader(HACMSTREAM has, ACMSTREAMHEADER* pash, DWORD fdwPrepare);
// Converts pbSrc[0, cbSrcLength) into pbDst (cbDstLength at most); sets
// cbSrcLengthUsed and cbDstLengthUsed. With BLOCKALIGN only whole blocks are
// taken (TrueSpeech); MPEG layer-3 takes every byte and keeps a frame that
// continues in the next call. END flushes what the resampler still holds and
// drops a cut last frame. Decoder state carries over from one call to the next.
MMRESULT acmStreamConvert(HACMSTREAM has, ACMSTREAMHEADER* pash, DWORD fdwConvert);
MMRESULT acmStreamUnprepareHeader(HACMSTREAM has, ACMSTREAMHEADER* pash, DWORD fdwUnprepare);
MMRESULT acmStreamClose(HACMSTREAM has, DWORD fdwClose);

// Drivers behind the calls above. The built-in ones are made on first use;
// tests may add their own (AcmAddDriver) and hide the built-in ones.
namespace acm {

class Stream {
public:
    virtual ~Stream() = default;
    virtual MMRESULT Size(DWORD input, DWORD* output, DWORD flags) = 0;
    virtual MMRESULT Prepare(ACMSTREAMHEADER* header) {
        (void)header;
        return MMSYSERR_NOERROR;
    }
    virtual MMRESULT Unprepare(ACMSTREAMHEADER* header) {
        (void)header;
        return MMSYSERR_NOERROR;
    }
    // Reads header->pbSrc/cbSrcLength, writes header->pbDst (cbDstLength at
    // most) and sets cbSrcLengthUsed and cbDstLengthUsed.
    virtual MMRESULT Convert(ACMSTREAMHEADER* header, DWORD flags) = 0;
};

class Driver {
public:
    virtual ~Driver() = default;
    virtual const char* ShortName() const = 0;
    // ACMDRIVERDETAILS_SUPPORTF_* flags, DISABLED included.
    virtual DWORD Support() const = 0;
    virtual MMRESULT Details(ACMDRIVERDETAILSA* details);
    virtual MMRESULT Open() { return MMSYSERR_NOERROR; }
    virtual DWORD MaxFormatSize() const = 0;
    // Format tags the driver lists, in order.
    virtual DWORD TagCount() const = 0;
    virtual MMRESULT TagDetails(DWORD tagIndex, ACMFORMATTAGDETAILSA* details) = 0;
    // Formats of one tag: the count, and format index i copied into out.
    virtual DWORD FormatCount(DWORD tag) const = 0;
    virtual MMRESULT Format(DWORD tag, DWORD index, WAVEFORMATEX* out, DWORD capacity) = 0;
    // A stream for src to dst, or null with *error set.
    virtual std::unique_ptr<Stream> OpenStream(const WAVEFORMATEX* src, const WAVEFORMATEX* dst,
                                               MMRESULT* error) = 0;
};

// Appends a driver to the enumeration order (or puts it first). Meant for
// tests; the manager keeps the driver until AcmRemoveAddedDrivers.
void AcmAddDriver(std::shared_ptr<Driver> driver, bool first = false);
// Drops every added driver; streams still open on them must be closed first.
void AcmRemoveAddedDrivers();
// Leaves the built-in drivers out of every enumeration and choice (tests).
void AcmHideBuiltinDrivers(bool hide);

}  // namespace acm
