// Sound conversion through the audio compression manager: CACM decodes with
// a driver found by enumerating the drivers (TrueSpeech), CACMDE through a
// stream whose driver the manager picks (MPEG layer-3). Every failure shows a
// box titled "Message" owned by the owner window and gives a 0 result.
#pragma once

#include <cstdint>

#include "base/WinTypes.h"
#include "platform/Acm.h"

// Formats collected by the list mode of CACM::FindDriver (format index
// 0xFFFF): 50-byte format buffers and their format indices.
// The player never asks for list mode; the class keeps it by design.
struct TFormatList {
    uint8_t* formats[1000];
    uint32_t indices[1000];
    int32_t count;
};
extern TFormatList FormatList;

class CACM {
public:
    explicit CACM(HWND owner);
    virtual ~CACM();

    uint32_t MaxFormatSize() const { return FMaxFormatSize; }
    // Copies cbSize + 18 bytes of each format into the object's buffers.
    void SetFormats(const uint8_t* pcmFormat, const uint8_t* codecFormat);
    // Searches the enabled drivers for the format index of a tag; the last
    // matching driver wins. Returns 1 when one matched, else 0.
    int FindDriver(HACMDRIVERID* outId, uint16_t formatTag, uint16_t formatIndex,
                   uint8_t* outFormat, uint32_t outSize);
    // Opens the driver, the encoding and the decoding stream.
    int Open(HACMDRIVERID id);
    // dstLength 0: size query (the output size for the whole source).
    // Otherwise converts into dst, whose capacity *dstLength is, and sets
    // *dstLength to the bytes produced.
    int Convert(const uint8_t* src, uint32_t srcLength, uint8_t* dst, uint32_t* dstLength);

    struct DriverSearch {
        int32_t found;
        HACMDRIVER openDriver;
        HACMDRIVERID foundId;
        uint16_t formatTag;
        uint16_t formatIndex;
        uint8_t* outFormat;
        uint32_t outSize;
    };

private:
    void ShowError(const char* text);
    uint32_t AllocFormatBuffers();
    // Never converts; kept by design: Open fails when the driver cannot encode.
    int OpenEncStream(uint8_t* src, uint8_t* dst);
    int OpenDecStream(uint8_t* src, uint8_t* dst);
    void FreeFormatList();
    static BOOL CALLBACK DriverEnumProc(HACMDRIVERID id, DWORD_PTR instance, DWORD support);
    static BOOL CALLBACK FormatEnumProc(HACMDRIVERID id, ACMFORMATDETAILSA* details,
                                        DWORD_PTR instance, DWORD support);

    HACMDRIVER FDriver;
    HACMDRIVERID FDriverId;
    HACMSTREAM FEncStream;
    HACMSTREAM FDecStream;
    uint32_t FMaxFormatSize;
    uint8_t* FPcmFormat;
    uint8_t* FCodecFormat;
    DriverSearch FSearch;
    ACMSTREAMHEADER FHeader;
    HWND FOwner;
};

class CACMDE {
public:
    explicit CACMDE(HWND owner);
    virtual ~CACMDE();

    uint32_t MaxFormatSize() const { return FMaxFormatSize; }
    void SetFormats(const uint8_t* pcm, const uint8_t* compressed);
    // True when an enabled codec driver lists the format tag.
    bool HasCodecFor(uint16_t formatTag);
    // Opens the decoding stream; the manager picks the driver.
    int Open();
    int Convert(const uint8_t* src, uint32_t srcLength, uint8_t* dst, uint32_t* dstLength);

private:
    void ShowError(const char* text);
    uint32_t AllocFormatBuffers();
    int OpenDecStream(uint8_t* src, uint8_t* dst);
    static BOOL CALLBACK CodecEnumProc(HACMDRIVERID id, DWORD_PTR instance, DWORD support);

    HACMSTREAM FStream;
    uint32_t FMaxFormatSize;
    uint8_t* FPcmFormat;
    uint8_t* FCompressedFormat;
    ACMSTREAMHEADER FHeader;
    HWND FOwner;
};
