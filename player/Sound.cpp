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
// short read of the file leaves the rest of the buffer as it was.
class BlockReader {
public:
    BlockReader(TStream* stream, int64_t end) : stream_(stream) {
        remaining_ = std::max<int64_t>(0, end - stream->Position());
    }
    int64_t Remaining() const { return remaining_; }
    // False, reading nothing, when n bytes would pass the block's end.
    bool Read(void* buffer, int64_t n) {
        if (n < 0 || n > remaining_) return false;
        remaining_ -= n;
        auto* p = static_cast<uint8_t*>(buffer);
        while (n > 0) {
            const int32_t part = static_cast<int32_t>(std::min<int64_t>(n, 1 << 30));
            const int32_t got = stream_->Read(p, part);
            if (got <= 0) break;
            p += got;
            n -= got;
        }
        return true;
    }
    bool ReadInt(int32_t& v) {
        uint8_t b[4] = {};
        if (!Read(b, 4)) return false;
        v = static_cast<int32_t>(GetLE32(b));
        return true;
    }

private:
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

bool SoundPlaybackAvailable() { return true; }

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
        if (window_->FMultiSection == 1)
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
        if (!out.Write(pcm + static_cast<size_t>(i) * kPcmPiece, kPcmPiece)) return false;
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

// Reads the length bytes of compressed sound, converts them with the
// conversion object (a size query, then the conversion) and writes the header
// and the PCM. kSoundFileReady, or kSoundFileFailed after the object's own
// message, refuse's or writeFailed's.
template <class Codec, class Refuse, class WriteFailed>
int32_t ConvertToWave(std::unique_ptr<Codec>& codec, BlockReader& in, int32_t length,
                      OutFile& out, const uint8_t* pcmFormat, Progress& progress,
                      Refuse& refuse, WriteFailed& writeFailed) {
    std::vector<uint8_t> data;
    if (!Allocate(data, static_cast<size_t>(length))) {
        codec.reset();
        return refuse(kMsgSoundNoMemory);
    }
    in.Read(data.data(), length);
    uint32_t N = 0;
    if (!codec->Convert(data.data(), static_cast<uint32_t>(length), nullptr, &N))
        return kSoundFileFailed;
    std::vector<uint8_t> pcm;
    if (!Allocate(pcm, N)) {
        codec.reset();
        return refuse(kMsgSoundNoMemory);
    }
    const uint32_t capacity = N;
    if (!codec->Convert(data.data(), static_cast<uint32_t>(length), pcm.data(), &N))
        return kSoundFileFailed;
    N = std::min(N, capacity);
    if (!WriteWaveHeader(out.f, pcmFormat, N)) out.failed = true;
    if (out.failed || !WritePcm(out, pcm.data(), N, progress) || !out.Close()) {
        pcm = {};
        return writeFailed();
    }
    return kSoundFileReady;
}

}  // namespace

int32_t TPlayForm::ExtractSound(const String& path, TStream* stream, int32_t soundType) {
    // Every path is listed; a file this run has written there and that still
    // stands there (its section opened again) is reused. A file put in its
    // place by anyone else is not this section's sound.
    auto made = FTempFilesMade.find(path);
    if (FTempFiles->IndexOf(path) < 0)
        FTempFiles->Add(path);
    else if (made != FTempFilesMade.end() && IsSameFile(path.c_str(), made->second))
        return kSoundFileReady;

    // The file is made anew, private to the user; what this run made is
    // recorded, so that the close deletes that file and nothing else.
    Progress progress(this);
    OutFile out;
    FileIdentity identity;
    out.f = CreatePrivateFile(path.c_str(), &identity);
    if (!out.f) {
        ShowMessage(kMsgCreateFailed);
        return kSoundFileFailed;
    }
    FTempFilesMade[path] = std::move(identity);

    // Types other than stored WAV, zlib chunks, MP3 and TrueSpeech leave the
    // file empty, which counts as success.
    if (soundType != kSoundStoredWave && soundType != kSoundZlibChunks && soundType != kSoundMp3 &&
        soundType != kSoundTrueSpeech) {
        out.Close();
        return kSoundFileEmpty;
    }

    BlockReader in(stream, SoundBlockEnd(this, stream));
    // A damaged block: everything is released and closed, then the message.
    auto refuse = [&](const char* message) {
        out.Close();
        progress.Close();
        ShowMessage(message);
        return kSoundFileFailed;
    };
    // The file could not be written whole (a full disk): the short file is
    // removed, so that no later opening takes it for the sound, then the
    // message.
    auto writeFailed = [&]() {
        out.Close();
        auto written = FTempFilesMade.find(path);
        if (written != FTempFilesMade.end()) {
            DeleteFileIfSame(path.c_str(), written->second);
            FTempFilesMade.erase(written);
        }
        progress.Close();
        ShowMessage(kMsgSoundWriteFailed);
        return kSoundFileFailed;
    };

    if (soundType == kSoundStoredWave) {
        int32_t L = 0;
        if (!in.ReadInt(L) || L < 0 || L > in.Remaining()) return refuse(kMsgSoundDamaged);
        const int32_t n = L / kStoredCopyBuffer;
        progress.Open(n + 1);
        std::vector<uint8_t> buffer(kStoredCopyBuffer);
        for (int32_t i = 0; i < n; ++i) {
            in.Read(buffer.data(), kStoredCopyBuffer);
            if (!out.Write(buffer.data(), kStoredCopyBuffer)) return writeFailed();
            progress.Step(i);
        }
        const int32_t rest = L - kStoredCopyBuffer * n;
        in.Read(buffer.data(), rest);
        if (!out.Write(buffer.data(), static_cast<size_t>(rest)) || !out.Close())
            return writeFailed();
        progress.Close();
        return kSoundFileReady;
    }

    if (soundType == kSoundZlibChunks) {
        std::vector<uint8_t> packed(kChunkReadBuffer);
        std::vector<uint8_t> inflated(kChunkInflateBuffer);
        int32_t chunkCount = 0;
        // Every chunk holds at least its length.
        if (!in.ReadInt(chunkCount) || chunkCount < 0 ||
            static_cast<int64_t>(chunkCount) * 4 > in.Remaining())
            return refuse(kMsgSoundDamaged);
        progress.Open(chunkCount + 1);
        for (int32_t i = 0; i < chunkCount; ++i) {
            int32_t packedLength = 0;
            if (!in.ReadInt(packedLength) || packedLength < 0 || packedLength > kChunkReadBuffer ||
                !in.Read(packed.data(), packedLength))
                return refuse(kMsgSoundDamaged);
            uLongf produced = kChunkInflateBuffer;
            if (uncompress(inflated.data(), &produced, packed.data(),
                           static_cast<uLong>(packedLength)) != Z_OK) {
                packed = {};
                inflated = {};
                return refuse(kMsgInflateFailed);
            }
            if (!out.Write(inflated.data(), produced)) return writeFailed();
            progress.Step(i);
        }
        if (!out.Close()) return writeFailed();
        progress.Close();
        return kSoundFileReady;
    }

    if (soundType == kSoundMp3) {
        progress.Open(100);
        uint8_t pcmFormat[kFormatHead] = {};
        uint8_t mp3Format[kFormatHead] = {};
        int32_t reserved = 0;
        int32_t m = 0;
        if (!in.Read(pcmFormat, kFormatHead) || !in.Read(mp3Format, kFormatHead) ||
            !in.ReadInt(reserved) || !in.ReadInt(m) || m < 0 ||
            (static_cast<int64_t>(m) + 1) * 4 > in.Remaining())
            return refuse(kMsgSoundDamaged);
        std::vector<uint8_t> table;
        if (!Allocate(table, (static_cast<size_t>(m) + 1) * 4)) return refuse(kMsgSoundNoMemory);
        in.Read(table.data(), static_cast<int64_t>(table.size()));
        int32_t length = 0;
        if (!in.ReadInt(length) || length < 0 || length > in.Remaining() ||
            GetLE32(mp3Format + 4) == 0)
            return refuse(kMsgSoundDamaged);

        auto codec = std::make_unique<CACMDE>(Handle());
        const uint32_t S = codec->MaxFormatSize();
        if (S < kMp3FormatSize || FormatSize(pcmFormat) > S) {
            codec.reset();
            return refuse(kMsgSoundDamaged);
        }
        std::vector<uint8_t> pcmBuffer(S, 0);
        std::vector<uint8_t> mp3Buffer(S, 0);
        if (!codec->HasCodecFor(kMp3Tag)) {
            ShowMessage(kMsgNoMp3Codec);
            return kSoundFileFailed;
        }
        std::memcpy(pcmBuffer.data(), pcmFormat, kFormatHead);
        std::memcpy(mp3Buffer.data(), mp3Format, kFormatHead);
        const uint32_t avgBytes = GetLE32(mp3Format + 8);
        const uint32_t rate = GetLE32(mp3Format + 4);
        PutLE16(mp3Buffer.data() + 16, 12);  // cbSize
        PutLE16(mp3Buffer.data() + 18, kMpegLayer3IdMpeg);      // wID
        PutLE32(mp3Buffer.data() + 20, kMpegLayer3PaddingOff);  // fdwFlags
        PutLE16(mp3Buffer.data() + 24,
                static_cast<uint16_t>((avgBytes * kMp3SamplesPerBlock) / rate));  // nBlockSize
        PutLE16(mp3Buffer.data() + 26, 1);   // nFramesPerBlock
        PutLE16(mp3Buffer.data() + 28, 0);   // nCodecDelay
        codec->SetFormats(pcmBuffer.data(), mp3Buffer.data());
        if (!codec->Open()) return kSoundFileFailed;

        return ConvertToWave(codec, in, length, out, pcmBuffer.data(), progress, refuse,
                             writeFailed);
    }

    // Type 6, TrueSpeech.
    progress.Open(100);
    HACMDRIVERID driver = nullptr;
    auto codec = std::make_unique<CACM>(Handle());
    const uint32_t S = codec->MaxFormatSize();
    if (S < static_cast<uint32_t>(kFormatHead)) {
        codec.reset();
        return refuse(kMsgSoundDamaged);
    }
    std::vector<uint8_t> pcmBuffer(S, 0);
    std::vector<uint8_t> codecBuffer(S, 0);
    if (!codec->FindDriver(&driver, kTrueSpeechTag, 0, codecBuffer.data(), S)) {
        ShowMessage(kMsgNoTrueSpeech);
        return kSoundFileFailed;
    }
    if (!in.Read(pcmBuffer.data(), kFormatHead) || !in.Read(codecBuffer.data(), kFormatHead) ||
        FormatSize(pcmBuffer.data()) > S || FormatSize(codecBuffer.data()) > S) {
        codec.reset();
        return refuse(kMsgSoundDamaged);
    }
    codec->SetFormats(pcmBuffer.data(), codecBuffer.data());
    if (!codec->Open(driver)) return kSoundFileFailed;
    int32_t length = 0;
    if (!in.ReadInt(length) || length < 0 || length > in.Remaining()) {
        codec.reset();
        return refuse(kMsgSoundDamaged);
    }
    return ConvertToWave(codec, in, length, out, pcmBuffer.data(), progress, refuse, writeFailed);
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
    if (FSoundOn != 1) return static_cast<int32_t>(MCIERR_INVALID_DEVICE_ID);
    MCI_PLAY_PARMS play{};
    play.dwFrom = static_cast<DWORD>(ms);
    return static_cast<int32_t>(
        mciSendCommandA(FSoundDevice, MCI_PLAY, MCI_FROM, reinterpret_cast<DWORD_PTR>(&play)));
}

void TPlayForm::StopSound() {
    if (FSoundOn != 1) return;
    MCI_GENERIC_PARMS generic{};
    mciSendCommandA(FSoundDevice, MCI_STOP, MCI_WAIT, reinterpret_cast<DWORD_PTR>(&generic));
}

void TPlayForm::CloseSoundDevice(bool wait) {
    if (FSoundOn != 1) return;
    MCI_GENERIC_PARMS generic{};
    mciSendCommandA(FSoundDevice, MCI_CLOSE, wait ? MCI_WAIT : 0,
                    reinterpret_cast<DWORD_PTR>(&generic));
}
