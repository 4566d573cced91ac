/*
 * Implements a waveaudio MCI device that decodes with libsndfile and plays through SDL. Open
 * checks the file, opens an SDL output whose callback FillAudio reads frames while the device's
 * playing flag is set, and registers the device under a new id. Play and Stop set that flag and
 * unpause or pause the output. Each Device's mutex is shared between calling threads and the audio
 * callback. Close takes the device out of the registry and releases it at once or hands it to one
 * background thread, and Open waits for such pending closes before opening a new output.
 */
#include "platform/Mci.h"

#include "platform/Kernel.h"

#include <SDL.h>
#include <sndfile.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <strings.h>
#include <thread>

namespace {

// Files with more channels are refused with MCIERR_WAVE_OUTPUTSUNSUITABLE; the count is later cast
// to Uint8 for SDL.
constexpr int kMaxChannels = 8;

struct Device {
    MCIDEVICEID id = 0;
    SNDFILE* file = nullptr;
    SF_INFO info{};
    SDL_AudioDeviceID out = 0;

    // Guards everything below against the audio callback.
    std::mutex m;
    std::condition_variable stopped;
    bool playing = false;
    sf_count_t next = 0;  // the file frame the callback reads next
};

struct Registry {
    std::mutex m;
    std::map<MCIDEVICEID, std::shared_ptr<Device>> devices;
    MCIDEVICEID nextId = 1;

    // Closes without wait, done by one background thread.
    std::condition_variable queued;
    std::condition_variable drained;
    std::deque<std::shared_ptr<Device>> closing;
    // Devices queued and not yet released: it drops only after Release returns, so
    // WaitForPendingCloses also waits for the device being released.
    int pending = 0;
    // The closing thread starts with the first CloseLater and never ends.
    bool closerRunning = false;
};

// Never destroyed: the closing thread may still run while the process exits.
Registry& Reg() {
    static Registry* r = new Registry;
    return *r;
}

// Serialises the calls into SDL's audio layer (opening, pausing, closing).
std::mutex& SdlLock() {
    static std::mutex* m = new std::mutex;
    return *m;
}

// Runs on SDL's audio thread. With 2 channels a frame is 4 bytes, so len 4096 asks for 1024
// frames; a short read, at the end of the file, ends playback and wakes WaitUntilStopped.
void SDLCALL FillAudio(void* userdata, Uint8* stream, int len) {
    auto* d = static_cast<Device*>(userdata);
    const int frameBytes = d->info.channels * static_cast<int>(sizeof(short));
    int filled = 0;
    {
        std::lock_guard lk(d->m);
        if (d->playing) {
            const sf_count_t want = len / frameBytes;
            const sf_count_t got = sf_readf_short(d->file, reinterpret_cast<short*>(stream), want);
            if (got > 0) {
                d->next += got;
                filled = static_cast<int>(got) * frameBytes;
            }
            if (got < want) {
                d->playing = false;
                d->stopped.notify_all();
            }
        }
    }
    // Zero bytes are silence for signed 16-bit samples, so a stopped device or the tail after the
    // last frame plays silence.
    if (filled < len) std::memset(stream + filled, 0, static_cast<size_t>(len - filled));
}

// Smallest power of two from 256 that reaches rate / 25, capped at 4096: 44100 Hz gives 1764, so
// 2048; 8000 Hz gives 320, so 512.
int BufferFrames(int rate) {
    int frames = 256;
    while (frames < 4096 && frames < rate / 25) frames *= 2;
    return frames;
}

// The flag is cleared first so the callback stops reading, then the output is closed before the
// file, because the callback reads from d.file through the raw pointer it was given.
void Release(Device& d) {
    {
        std::lock_guard lk(d.m);
        d.playing = false;
        d.stopped.notify_all();
    }
    if (d.out != 0) {
        std::lock_guard sdl(SdlLock());
        SDL_CloseAudioDevice(d.out);
        d.out = 0;
    }
    if (d.file) {
        sf_close(d.file);
        d.file = nullptr;
    }
}

// Releases with the registry lock dropped, so Open, Close and Find are not held up by SDL's close;
// the Device is freed before pending drops.
void CloserLoop() {
    Registry& r = Reg();
    std::unique_lock lk(r.m);
    for (;;) {
        r.queued.wait(lk, [&] { return !r.closing.empty(); });
        std::shared_ptr<Device> d = std::move(r.closing.front());
        r.closing.pop_front();
        lk.unlock();
        Release(*d);
        d.reset();
        lk.lock();
        --r.pending;
        r.drained.notify_all();
    }
}

void CloseLater(std::shared_ptr<Device> d) {
    Registry& r = Reg();
    std::lock_guard lk(r.m);
    r.closing.push_back(std::move(d));
    ++r.pending;
    if (!r.closerRunning) {
        std::thread(CloserLoop).detach();
        r.closerRunning = true;
    }
    r.queued.notify_one();
}

// Waits until the closes without wait have released their outputs.
void WaitForPendingCloses() {
    Registry& r = Reg();
    std::unique_lock lk(r.m);
    r.drained.wait(lk, [&] { return r.pending == 0; });
}

std::shared_ptr<Device> Find(MCIDEVICEID id) {
    Registry& r = Reg();
    std::lock_guard lk(r.m);
    auto it = r.devices.find(id);
    return it == r.devices.end() ? nullptr : it->second;
}

MCIERROR Open(DWORD_PTR flags, MCI_OPEN_PARMSA* p) {
    if (!p) return MCIERR_NULL_PARAMETER_BLOCK;
    if (!(flags & MCI_OPEN_TYPE) || !(flags & MCI_OPEN_ELEMENT)) return MCIERR_MISSING_PARAMETER;
    if (!p->lpstrDeviceType || strcasecmp(p->lpstrDeviceType, "waveaudio") != 0)
        return MCIERR_INVALID_DEVICE_NAME;
    if (!p->lpstrElementName || !*p->lpstrElementName) return MCIERR_MISSING_PARAMETER;

    // A regular file, opened without following a link (and without waiting
    // on a pipe); libsndfile then reads from that descriptor and closes it
    // with the file, or when it refuses the file.
    auto d = std::make_shared<Device>();
    const int fd = OpenNoFollow(p->lpstrElementName, O_RDONLY | O_NONBLOCK);
    if (fd < 0) return MCIERR_INVALID_FILE;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        close(fd);
        return MCIERR_INVALID_FILE;
    }
    d->file = sf_open_fd(fd, SFM_READ, &d->info, SF_TRUE);
    if (!d->file) return MCIERR_INVALID_FILE;
    // Zero channels would make frameBytes 0 in FillAudio's division; SDL also needs a positive
    // rate.
    if (d->info.channels < 1 || d->info.channels > kMaxChannels || d->info.samplerate < 1) {
        sf_close(d->file);
        return MCIERR_WAVE_OUTPUTSUNSUITABLE;
    }

    // A device closed without wait just before (a section switch) may still
    // hold its output, and outputs that take one device at a time would
    // refuse this one.
    WaitForPendingCloses();
    {
        std::lock_guard sdl(SdlLock());
        // SDL's own handlers of SIGINT and SIGTERM would turn them into
        // events that nobody reads: the program handles its signals itself.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        // The audio subsystem is initialised once and kept for later devices.
        if (SDL_WasInit(SDL_INIT_AUDIO) == 0 && SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            sf_close(d->file);
            return MCIERR_HARDWARE;
        }
        SDL_AudioSpec want{};
        want.freq = d->info.samplerate;
        want.format = AUDIO_S16SYS;
        want.channels = static_cast<Uint8>(d->info.channels);
        want.samples = static_cast<Uint16>(BufferFrames(d->info.samplerate));
        want.callback = FillAudio;
        want.userdata = d.get();
        // No allowed changes: SDL converts to what the output takes.
        d->out = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
    }
    if (d->out == 0) {
        sf_close(d->file);
        return MCIERR_WAVE_OUTPUTSUNSUITABLE;
    }

    Registry& r = Reg();
    std::lock_guard lk(r.m);
    // Ids start at 1 and skip 0 after wrapping.
    d->id = r.nextId++;
    if (r.nextId == 0) r.nextId = 1;
    r.devices[d->id] = d;
    p->wDeviceID = d->id;
    return 0;
}

MCIERROR Play(Device& d, DWORD_PTR flags, const MCI_PLAY_PARMS* p) {
    // MCI_TO is refused only after the null check, so a null block with it still gives
    // MCIERR_NULL_PARAMETER_BLOCK.
    if ((flags & (MCI_FROM | MCI_TO)) && !p) return MCIERR_NULL_PARAMETER_BLOCK;
    if (flags & MCI_TO) return MCIERR_UNSUPPORTED_FUNCTION;
    {
        std::lock_guard lk(d.m);
        if (flags & MCI_FROM) {
            // dwFrom is in milliseconds: 1500 at 44100 Hz is frame 66150.
            const sf_count_t frame = static_cast<sf_count_t>(p->dwFrom) * d.info.samplerate / 1000;
            // Starting at or past the end succeeds but leaves the device stopped, with next at the
            // last frame count.
            if (frame >= d.info.frames) {
                d.next = d.info.frames;
                d.playing = false;
                d.stopped.notify_all();
                return 0;
            }
            if (sf_seek(d.file, frame, SEEK_SET) < 0) return MCIERR_HARDWARE;
            d.next = frame;
        } else if (d.next >= d.info.frames) {
            return 0;
        }
        d.playing = true;
    }
    // d.m was released before SdlLock is taken, as in Stop and Release, so no thread holds both
    // locks.
    std::lock_guard sdl(SdlLock());
    SDL_PauseAudioDevice(d.out, 0);
    return 0;
}

MCIERROR Stop(Device& d) {
    {
        std::lock_guard lk(d.m);
        d.playing = false;
        d.stopped.notify_all();
    }
    // The callback plays silence from here on; pausing spares it the work.
    std::lock_guard sdl(SdlLock());
    SDL_PauseAudioDevice(d.out, 1);
    return 0;
}

// Removing the device from the registry first makes later calls with this id fail with
// MCIERR_INVALID_DEVICE_ID; with MCI_WAIT the output is released on the caller's thread before
// returning.
MCIERROR Close(MCIDEVICEID id, DWORD_PTR flags) {
    std::shared_ptr<Device> d;
    {
        Registry& r = Reg();
        std::lock_guard lk(r.m);
        auto it = r.devices.find(id);
        if (it == r.devices.end()) return MCIERR_INVALID_DEVICE_ID;
        d = std::move(it->second);
        r.devices.erase(it);
    }
    {
        std::lock_guard lk(d->m);
        d->playing = false;
        d->stopped.notify_all();
    }
    if (flags & MCI_WAIT)
        Release(*d);
    else
        CloseLater(std::move(d));
    return 0;
}

}  // namespace

MCIERROR mciSendCommandA(MCIDEVICEID IDDevice, UINT uMsg, DWORD_PTR fdwCommand, DWORD_PTR dwParam) {
    if (uMsg == MCI_OPEN) return Open(fdwCommand, reinterpret_cast<MCI_OPEN_PARMSA*>(dwParam));
    if (uMsg == MCI_CLOSE) return Close(IDDevice, fdwCommand);
    // Every message other than open, close, play and stop is refused before the device is looked
    // up.
    if (uMsg != MCI_PLAY && uMsg != MCI_STOP) return MCIERR_UNRECOGNIZED_COMMAND;
    std::shared_ptr<Device> d = Find(IDDevice);
    if (!d) return MCIERR_INVALID_DEVICE_ID;
    if (uMsg == MCI_PLAY)
        return Play(*d, fdwCommand, reinterpret_cast<const MCI_PLAY_PARMS*>(dwParam));
    return Stop(*d);
}

namespace mcitest {

int OpenDevices() {
    Registry& r = Reg();
    std::lock_guard lk(r.m);
    return static_cast<int>(r.devices.size());
}

bool IsPlaying(MCIDEVICEID id) {
    std::shared_ptr<Device> d = Find(id);
    if (!d) return false;
    std::lock_guard lk(d->m);
    return d->playing;
}

// A device that is not open counts as stopped; false means it was still playing when the time ran
// out.
bool WaitUntilStopped(MCIDEVICEID id, int timeoutMs) {
    std::shared_ptr<Device> d = Find(id);
    if (!d) return true;
    std::unique_lock lk(d->m);
    return d->stopped.wait_for(lk, std::chrono::milliseconds(timeoutMs),
                               [&] { return !d->playing; });
}

void WaitForClosed() { WaitForPendingCloses(); }

// Returns -1 for an id that is not open.
long long NextFrame(MCIDEVICEID id) {
    std::shared_ptr<Device> d = Find(id);
    if (!d) return -1;
    std::lock_guard lk(d->m);
    return d->next;
}

}  // namespace mcitest
