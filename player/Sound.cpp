// Sound of a section: extraction of its sound block to the temporary WAV
// file, the opening-progress window, and the media device the file plays on.
#include "player/Sound.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <zlib.h>

#include "base/ByteOrder.h"
#include "platform/Kernel.h"
#include "platform/Mci.h"
#include "player/CACM.h"
#include "player/PlayForm.h"
#include "player/ProgressWindow.h"
#include "vcl/Dialogs.h"
#include "vcl/Forms.h"

namespace {

const char* const kMsgCreateFailed = "failed2";
const char* const kMsgInflateFailed = "解压缩2失败";
const char* const kMsgNoMp3Codec =
    "此电脑上的Windows Media Player版本太旧,需要升级到V7.0或更高的版本才能播放此文件中的MP3声音";
const char* const kMsgNoTrueSpeech =
    "此电脑上没有True Speech声音解码器,无法播放此文件中的声音,可能是你的操作系统未完整安装或部分损坏,"
    "请换操作系统或换电脑播放";

constexpr int32_t kFormatHead = 18;
constexpr uint32_t kMp3FormatSize = 30;
constexpr uint16_t kMp3Tag = 85;
constexpr uint16_t kTrueSpeechTag = 34;
constexpr uint32_t kMp3SamplesPerBlock = 576;
// wID and fdwFlags of the MPEG layer-3 format the decoder is given.
constexpr uint16_t kMpegLayer3IdMpeg = 1;
constexpr uint32_t kMpegLayer3PaddingOff = 2;

// cbSize + 18 of a format head.
uint32_t FormatSize(const uint8_t* head) { return GetLE16(head + 16) + 18u; }

// Reads of one sound block, kept within the bytes the section gives it. A
// short read of the file leaves the rest of the buffer as it was (Read) or
// zeroed (ReadFilled).
class BlockReader {
public:
    BlockReader(TStream* stream, int64_t end) : stream_(stream) {
        remaining_ = std::max<int64_t>(0, end - stream->Position());
    }
    int64_t Remaining() const { return remaining_; }
    // False, reading nothing, when n bytes would pass the block's end.
    bool Read(void* buffer, int64_t n) { return ReadLeft(buffer, n) >= 0; }
    // Read into a buffer that was not filled beforehand: what a short read
    // leaves is zeroed.
    bool ReadFilled(void* buffer, int64_t n) {
        const int64_t left = ReadLeft(buffer, n);
        if (left > 0) std::memset(static_cast<uint8_t*>(buffer) + (n - left), 0, left);
        return left >= 0;
    }
    bool ReadInt(int32_t& v) {
        uint8_t b[4] = {};
        if (!Read(b, 4)) return false;
        v = static_cast<int32_t>(GetLE32(b));
        return true;
    }

private:
    // The bytes of n that the file did not give; -1, reading nothing, when n
    // bytes would pass the block's end.
    int64_t ReadLeft(void* buffer, int64_t n) {
        if (n < 0 || n > remaining_) return -1;
        remaining_ -= n;
        auto* p = static_cast<uint8_t*>(buffer);
        while (n > 0) {
            const int32_t part = static_cast<int32_t>(std::min<int64_t>(n, 1 << 30));
            const int32_t got = stream_->Read(p, part);
            if (got <= 0) break;
            p += got;
            n -= got;
        }
        return n;
    }

    TStream* stream_;
    int64_t remaining_ = 0;
};

// Allocates n zero-filled bytes; false when they cannot be had.
bool Allocate(std::vector<uint8_t>& buffer, size_t n) {
    try {
        buffer.assign(n, 0);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
}

// The extraction looks between its pieces whether the program is to end.
bool Ending() { return Application->EndSignalled(); }

}  // namespace

bool WriteWaveHeader(FILE* file, const uint8_t* pcmFormat, uint32_t dataLength) {
    uint8_t h[44];
    std::memcpy(h, "RIFF", 4);
    PutLE32(h + 4, dataLength + 36);
    std::memcpy(h + 8, "WAVE", 4);
    std::memcpy(h + 12, "fmt ", 4);
    PutLE32(h + 16, 16);
    std::memcpy(h + 20, pcmFormat, 16);  // tag, channels, rate, bytes/s, align, bits
    std::memcpy(h + 36, "data", 4);
    PutLE32(h + 40, dataLength);
    return std::fwrite(h, 1, sizeof h, file) == sizeof h;
}

bool ReportConvertProgress(int32_t percent) {
    if (!JdForm) return true;
    JdForm->ProgressBar1->SetMax(100);
    ReportJdStep(JdForm, percent);
    return true;
}

namespace {

// The progress window of one extraction.
class Progress {
public:
    explicit Progress(TPlayForm* window) : window_(window) {}
    ~Progress() { Close(); }

    void Open(int maximum) {
        if (!IsOn(window_->FSettings.showProgress)) return;
        JdForm = new TJdForm(window_);
        JdForm->ProgressBar1->SetMax(maximum);
        JdForm->ProgressBar1->SetPosition(0);
        if (IsOn(window_->FMultiSection))
            JdForm->Label1->SetCaption("正在打开第" + IntToStr(window_->FSection + 1) + "节");
        JdForm->Show();
        RepaintJdForm(JdForm);
    }
    void Step(int k) {
        if (JdForm) ReportJdStep(JdForm, k);
    }
    void Close() {
        if (!JdForm) return;
        TJdForm* form = JdForm;
        form->Close();
        JdForm = nullptr;
        form->Free();
    }

private:
    TPlayForm* window_;
};

// The temporary WAV file being written. Every write, the flush and the close
// are checked: a full disk or a refused write must fail the extraction, not
// leave a short file that passes for the section's sound.
struct OutFile {
    FILE* f = nullptr;
    bool failed = false;
    ~OutFile() {
        if (f) std::fclose(f);
    }
    // Nothing more is written once a write has failed.
    bool Write(const void* data, size_t n) {
        if (!f || failed) return false;
        if (n > 0 && std::fwrite(data, 1, n, f) != n) failed = true;
        return !failed;
    }
    // Closes at most once; false when a write, the flush or the close failed.
    bool Close() {
        if (f) {
            if (std::fflush(f) != 0) failed = true;
            if (std::fclose(f) != 0) failed = true;
            f = nullptr;
        }
        return !failed;
    }
};

// Writes the decoded PCM in pieces of 1048576 bytes, one step each; false
// when a write failed.
bool WritePcm(OutFile& out, const uint8_t* pcm, uint32_t n, Progress& progress) {
    const uint32_t pieces = n / kPcmPiece;
    if (JdForm) {
        JdForm->ProgressBar1->SetPosition(0);
        JdForm->ProgressBar1->SetMax(static_cast<int>(pieces));
        RepaintJdForm(JdForm);
    }
    for (uint32_t i = 0; i < pieces; ++i) {
        if (Ending() || !out.Write(pcm + static_cast<size_t>(i) * kPcmPiece, kPcmPiece))
            return false;
        progress.Step(static_cast<int>(i));
    }
    const uint32_t rest = n - pieces * kPcmPiece;
    if (!out.Write(pcm + static_cast<size_t>(pieces) * kPcmPiece, rest)) return false;
    progress.Step(static_cast<int>(pieces));
    return true;
}

// Where the sound block that starts at the stream's position ends: at the
// frames (sound before them) or at the texts (sound after them). Without a
// section around that position, the end of the file.
int64_t SoundBlockEnd(TPlayForm* w, TStream* stream) {
    const int64_t here = stream->Position();
    int64_t end = stream->Size();
    if (w->FSection >= 0 && w->FSection < kMaxSections) {
        const SectionRecord& r = w->FSections[w->FSection];
        SectionParts parts{};
        if (CheckSection(*stream, r.start, r.end, &parts).empty() && parts.soundPos == here)
            end = parts.soundOffset > 0 ? parts.framesBase : parts.dataEnd;
    }
    stream->Seek(here, soFromBeginning);
    return end;
}

// One extraction under way: the window, the path and the file written
// there, the reads of the sound block and the progress window.
struct Extraction {
    TPlayForm* window;
    const String& path;
    BlockReader& in;
    OutFile& out;
    Progress& progress;

    // A damaged block: everything is released and closed, then the message.
    int32_t Refuse(const char* message) {
        out.Close();
        progress.Close();
        ShowMessage(message);
        return kSoundFileFailed;
    }

    // The file could not be written whole (a full disk): the short file is
    // removed, so that no later opening takes it for the sound, then the
    // message.
    int32_t WriteFailed() {
        RemoveFile();
        ShowMessage(kMsgSoundWriteFailed);
        return kSoundFileFailed;
    }

    // An end signal came: the program is to end, and what was written goes.
    int32_t Abandon() {
        RemoveFile();
        return kSoundFileFailed;
    }

    void RemoveFile() {
        out.Close();
        auto written = window->FTempFilesMade.find(path);
        if (written != window->FTempFilesMade.end()) {
            DeleteFileIfSame(path.c_str(), written->second);
            window->FTempFilesMade.erase(written);
        }
        progress.Close();
    }
};

// Reads the length bytes of compressed sound, converts them with the
// conversion object (a size query, then the conversion) and writes the header
// and the PCM. kSoundFileReady, or kSoundFileFailed after the object's own
// message or a refusal's.
template <class Codec>
int32_t ConvertToWave(std::unique_ptr<Codec>& codec, Extraction& x, int32_t length,
                      const uint8_t* pcmFormat) {
    // Neither buffer is filled beforehand (a close that comes meanwhile
    // would wait for hundreds of megabytes to be zeroed): the data is read
    // whole, and only the PCM bytes the conversion produces are written.
    std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[std::max(length, 1)]);
    if (!data) {
        codec.reset();
        return x.Refuse(kMsgSoundNoMemory);
    }
    if (Ending()) return x.Abandon();
    x.in.ReadFilled(data.get(), length);
    uint32_t N = 0;
    if (!codec->Convert(data.get(), static_cast<uint32_t>(length), nullptr, &N))
        return kSoundFileFailed;
    if (Ending()) return x.Abandon();
    std::unique_ptr<uint8_t[]> pcm;
    if (N > 0) {
        pcm.reset(new (std::nothrow) uint8_t[N]);
        if (!pcm) {
            codec.reset();
            return x.Refuse(kMsgSoundNoMemory);
        }
    }
    const uint32_t capacity = N;
    // The conversion stops at an end signal too, without a message.
    if (!codec->Convert(data.get(), static_cast<uint32_t>(length), pcm.get(), &N))
        return Ending() ? x.Abandon() : kSoundFileFailed;
    N = std::min(N, capacity);
    if (!WriteWaveHeader(x.out.f, pcmFormat, N)) x.out.failed = true;
    if (x.out.failed || !WritePcm(x.out, pcm.get(), N, x.progress) || !x.out.Close()) {
        pcm.reset();
        return Ending() ? x.Abandon() : x.WriteFailed();
    }
    return kSoundFileReady;
}

// A stored WAV file: its length, then the file, copied in pieces.
int32_t ExtractStoredWave(Extraction& x) {
    int32_t L = 0;
    if (!x.in.ReadInt(L) || L < 0 || L > x.in.Remaining()) return x.Refuse(kMsgSoundDamaged);
    const int32_t n = L / kStoredCopyBuffer;
    x.progress.Open(n + 1);
    std::vector<uint8_t> buffer(kStoredCopyBuffer);
    for (int32_t i = 0; i < n; ++i) {
        if (Ending()) return x.Abandon();
        x.in.Read(buffer.data(), kStoredCopyBuffer);
        if (!x.out.Write(buffer.data(), kStoredCopyBuffer)) return x.WriteFailed();
        x.progress.Step(i);
    }
    const int32_t rest = L - kStoredCopyBuffer * n;
    x.in.Read(buffer.data(), rest);
    if (!x.out.Write(buffer.data(), static_cast<size_t>(rest)) || !x.out.Close())
        return x.WriteFailed();
    x.progress.Close();
    return kSoundFileReady;
}

// A WAV file in zlib chunks: their count, then each chunk's length and its
// zlib stream, inflated in turn.
int32_t ExtractZlibChunks(Extraction& x) {
    std::vector<uint8_t> packed(kChunkReadBuffer);
    std::vector<uint8_t> inflated(kChunkInflateBuffer);
    int32_t chunkCount = 0;
    // Every chunk holds at least its length.
    if (!x.in.ReadInt(chunkCount) || chunkCount < 0 ||
        static_cast<int64_t>(chunkCount) * 4 > x.in.Remaining())
        return x.Refuse(kMsgSoundDamaged);
    x.progress.Open(chunkCount + 1);
    for (int32_t i = 0; i < chunkCount; ++i) {
        if (Ending()) return x.Abandon();
        int32_t packedLength = 0;
        if (!x.in.ReadInt(packedLength) || packedLength < 0 || packedLength > kChunkReadBuffer ||
            !x.in.Read(packed.data(), packedLength))
            return x.Refuse(kMsgSoundDamaged);
        uLongf produced = kChunkInflateBuffer;
        if (uncompress(inflated.data(), &produced, packed.data(),
                       static_cast<uLong>(packedLength)) != Z_OK) {
            packed = {};
            inflated = {};
            return x.Refuse(kMsgInflateFailed);
        }
        if (!x.out.Write(inflated.data(), produced)) return x.WriteFailed();
        x.progress.Step(i);
    }
    if (!x.out.Close()) return x.WriteFailed();
    x.progress.Close();
    return kSoundFileReady;
}

// The head of an MP3 block: the PCM and the MP3 format heads, a reserved
// value and a table that are read and not used, and the MP3 stream's
// length. Null when it was read, else the message that refuses the block.
const char* ReadMp3Head(BlockReader& in, uint8_t* pcmFormat, uint8_t* mp3Format, int32_t& length) {
    int32_t reserved = 0;
    int32_t m = 0;
    if (!in.Read(pcmFormat, kFormatHead) || !in.Read(mp3Format, kFormatHead) ||
        !in.ReadInt(reserved) || !in.ReadInt(m) || m < 0 ||
        (static_cast<int64_t>(m) + 1) * 4 > in.Remaining())
        return kMsgSoundDamaged;
    std::vector<uint8_t> table;
    if (!Allocate(table, (static_cast<size_t>(m) + 1) * 4)) return kMsgSoundNoMemory;
    in.Read(table.data(), static_cast<int64_t>(table.size()));
    if (!in.ReadInt(length) || length < 0 || length > in.Remaining() || GetLE32(mp3Format + 4) == 0)
        return kMsgSoundDamaged;
    return nullptr;
}

// The MP3 format head completed to an MPEGLAYER3WAVEFORMAT in buffer (at
// least kMp3FormatSize bytes, zero-filled).
void CompleteMp3Format(uint8_t* buffer, const uint8_t* mp3Format) {
    std::memcpy(buffer, mp3Format, kFormatHead);
    const uint32_t avgBytes = GetLE32(mp3Format + 8);
    const uint32_t rate = GetLE32(mp3Format + 4);
    PutLE16(buffer + 16, 12);                     // cbSize
    PutLE16(buffer + 18, kMpegLayer3IdMpeg);      // wID
    PutLE32(buffer + 20, kMpegLayer3PaddingOff);  // fdwFlags
    PutLE16(buffer + 24,
            static_cast<uint16_t>((avgBytes * kMp3SamplesPerBlock) / rate));  // nBlockSize
    PutLE16(buffer + 26, 1);                                                  // nFramesPerBlock
    PutLE16(buffer + 28, 0);                                                  // nCodecDelay
}

// MP3, decoded by a stream whose driver the audio compression manager picks.
int32_t ExtractMp3(Extraction& x) {
    x.progress.Open(100);
    uint8_t pcmFormat[kFormatHead] = {};
    uint8_t mp3Format[kFormatHead] = {};
    int32_t length = 0;
    if (const char* refusal = ReadMp3Head(x.in, pcmFormat, mp3Format, length))
        return x.Refuse(refusal);

    auto codec = std::make_unique<CACMDE>(x.window->Handle());
    const uint32_t S = codec->MaxFormatSize();
    if (S < kMp3FormatSize || FormatSize(pcmFormat) > S) {
        codec.reset();
        return x.Refuse(kMsgSoundDamaged);
    }
    std::vector<uint8_t> pcmBuffer(S, 0);
    std::vector<uint8_t> mp3Buffer(S, 0);
    if (!codec->HasCodecFor(kMp3Tag)) {
        ShowMessage(kMsgNoMp3Codec);
        return kSoundFileFailed;
    }
    std::memcpy(pcmBuffer.data(), pcmFormat, kFormatHead);
    CompleteMp3Format(mp3Buffer.data(), mp3Format);
    codec->SetFormats(pcmBuffer.data(), mp3Buffer.data());
    if (!codec->Open()) return kSoundFileFailed;

    return ConvertToWave(codec, x, length, pcmBuffer.data());
}

// TrueSpeech, decoded with the driver found for its format tag, which
// supplies the format's extra bytes.
int32_t ExtractTrueSpeech(Extraction& x) {
    x.progress.Open(100);
    HACMDRIVERID driver = nullptr;
    auto codec = std::make_unique<CACM>(x.window->Handle());
    const uint32_t S = codec->MaxFormatSize();
    if (S < static_cast<uint32_t>(kFormatHead)) {
        codec.reset();
        return x.Refuse(kMsgSoundDamaged);
    }
    std::vector<uint8_t> pcmBuffer(S, 0);
    std::vector<uint8_t> codecBuffer(S, 0);
    if (!codec->FindDriver(&driver, kTrueSpeechTag, 0, codecBuffer.data(), S)) {
        ShowMessage(kMsgNoTrueSpeech);
        return kSoundFileFailed;
    }
    if (!x.in.Read(pcmBuffer.data(), kFormatHead) || !x.in.Read(codecBuffer.data(), kFormatHead) ||
        FormatSize(pcmBuffer.data()) > S || FormatSize(codecBuffer.data()) > S) {
        codec.reset();
        return x.Refuse(kMsgSoundDamaged);
    }
    codec->SetFormats(pcmBuffer.data(), codecBuffer.data());
    if (!codec->Open(driver)) return kSoundFileFailed;
    int32_t length = 0;
    if (!x.in.ReadInt(length) || length < 0 || length > x.in.Remaining()) {
        codec.reset();
        return x.Refuse(kMsgSoundDamaged);
    }
    return ConvertToWave(codec, x, length, pcmBuffer.data());
}

using SoundReader = int32_t (*)(Extraction&);

// The reader of each sound type's block.
struct SoundReaderEntry {
    int32_t soundType;
    SoundReader read;
};
constexpr SoundReaderEntry kSoundReaders[] = {
    {kSoundStoredWave, ExtractStoredWave},
    {kSoundZlibChunks, ExtractZlibChunks},
    {kSoundMp3, ExtractMp3},
    {kSoundTrueSpeech, ExtractTrueSpeech},
};

// Null for a sound type without a block layout.
SoundReader SoundReaderFor(int32_t soundType) {
    for (const SoundReaderEntry& entry : kSoundReaders)
        if (entry.soundType == soundType) return entry.read;
    return nullptr;
}

// Every path is listed; a file this run has written there and that still
// stands there (its section opened again) is reused: true. A file put in its
// place by anyone else is not this section's sound.
bool ListPathOrReuse(TPlayForm* w, const String& path) {
    auto made = w->FTempFilesMade.find(path);
    if (w->FTempFiles->IndexOf(path) < 0)
        w->FTempFiles->Add(path);
    else if (made != w->FTempFilesMade.end() && IsSameFile(path.c_str(), made->second))
        return true;
    return false;
}

// The file is made anew, private to the user; what this run made is
// recorded, so that the close deletes that file and nothing else. False
// after the message when it cannot be made.
bool CreateSoundFile(TPlayForm* w, const String& path, OutFile& out) {
    FileIdentity identity;
    out.f = CreatePrivateFile(path.c_str(), &identity);
    if (!out.f) {
        ShowMessage(kMsgCreateFailed);
        return false;
    }
    w->FTempFilesMade[path] = std::move(identity);
    return true;
}

}  // namespace

int32_t TPlayForm::ExtractSound(const String& path, TStream* stream, int32_t soundType) {
    if (ListPathOrReuse(this, path)) return kSoundFileReady;
    Progress progress(this);
    OutFile out;
    if (!CreateSoundFile(this, path, out)) return kSoundFileFailed;
    // A type without a block layout leaves the file empty, which counts as
    // success.
    const SoundReader read = SoundReaderFor(soundType);
    if (!read) {
        out.Close();
        return kSoundFileEmpty;
    }
    BlockReader in(stream, SoundBlockEnd(this, stream));
    Extraction extraction{this, path, in, out, progress};
    return read(extraction);
}

bool TPlayForm::OpenSoundDevice(const String& path) {
    MCI_OPEN_PARMSA open{};
    open.lpstrDeviceType = "waveaudio";
    open.lpstrElementName = path.c_str();
    if (mciSendCommandA(0, MCI_OPEN, MCI_OPEN_TYPE | MCI_OPEN_ELEMENT,
                        reinterpret_cast<DWORD_PTR>(&open)) != 0)
        return false;
    FSoundDevice = open.wDeviceID;
    return true;
}

int32_t TPlayForm::PlaySoundFrom(int32_t ms) {
    if (!IsOn(FSoundOn)) return static_cast<int32_t>(MCIERR_INVALID_DEVICE_ID);
    MCI_PLAY_PARMS play{};
    play.dwFrom = static_cast<DWORD>(ms);
    return static_cast<int32_t>(
        mciSendCommandA(FSoundDevice, MCI_PLAY, MCI_FROM, reinterpret_cast<DWORD_PTR>(&play)));
}

void TPlayForm::StopSound() {
    if (!IsOn(FSoundOn)) return;
    MCI_GENERIC_PARMS generic{};
    mciSendCommandA(FSoundDevice, MCI_STOP, MCI_WAIT, reinterpret_cast<DWORD_PTR>(&generic));
}

void TPlayForm::CloseSoundDevice(bool wait) {
    if (!IsOn(FSoundOn)) return;
    MCI_GENERIC_PARMS generic{};
    mciSendCommandA(FSoundDevice, MCI_CLOSE, wait ? MCI_WAIT : 0,
                    reinterpret_cast<DWORD_PTR>(&generic));
}
