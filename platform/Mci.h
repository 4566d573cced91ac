// Media control: the "waveaudio" device, which plays a WAV file by path.
//
// The file is read with libsndfile and streamed from the asked position to the
// audio device of SDL (the driver SDL_AUDIODRIVER names, "disk" and "dummy"
// included). Positions are milliseconds. Commands may come from any thread;
// each device is guarded against its audio callback.
#pragma once

#include "base/WinTypes.h"

using MCIDEVICEID = UINT;
using MCIERROR = DWORD;

constexpr UINT MCI_OPEN = 0x0803;
constexpr UINT MCI_CLOSE = 0x0804;
constexpr UINT MCI_PLAY = 0x0806;
constexpr UINT MCI_STOP = 0x0808;

constexpr DWORD MCI_NOTIFY = 0x00000001;
constexpr DWORD MCI_WAIT = 0x00000002;
constexpr DWORD MCI_FROM = 0x00000004;
constexpr DWORD MCI_TO = 0x00000008;
constexpr DWORD MCI_OPEN_ELEMENT = 0x00000200;
constexpr DWORD MCI_OPEN_TYPE = 0x00002000;

constexpr MCIERROR MCIERR_BASE = 256;
constexpr MCIERROR MCIERR_INVALID_DEVICE_ID = MCIERR_BASE + 1;
constexpr MCIERROR MCIERR_UNRECOGNIZED_COMMAND = MCIERR_BASE + 5;
constexpr MCIERROR MCIERR_HARDWARE = MCIERR_BASE + 6;
constexpr MCIERROR MCIERR_INVALID_DEVICE_NAME = MCIERR_BASE + 7;
constexpr MCIERROR MCIERR_OUTOFMEMORY = MCIERR_BASE + 8;
constexpr MCIERROR MCIERR_MISSING_PARAMETER = MCIERR_BASE + 17;
constexpr MCIERROR MCIERR_UNSUPPORTED_FUNCTION = MCIERR_BASE + 18;
constexpr MCIERROR MCIERR_FILE_NOT_FOUND = MCIERR_BASE + 19;
constexpr MCIERROR MCIERR_FLAGS_NOT_COMPATIBLE = MCIERR_BASE + 28;
constexpr MCIERROR MCIERR_INVALID_FILE = MCIERR_BASE + 40;
constexpr MCIERROR MCIERR_NULL_PARAMETER_BLOCK = MCIERR_BASE + 41;
constexpr MCIERROR MCIERR_WAVE_OUTPUTSUNSUITABLE = MCIERR_BASE + 66;

struct MCI_OPEN_PARMSA {
    DWORD_PTR dwCallback;
    MCIDEVICEID wDeviceID;         // out
    const char* lpstrDeviceType;   // "waveaudio"
    const char* lpstrElementName;  // the WAV file
    const char* lpstrAlias;
};

struct MCI_PLAY_PARMS {
    DWORD_PTR dwCallback;
    DWORD dwFrom;  // ms, with MCI_FROM
    DWORD dwTo;
};

struct MCI_GENERIC_PARMS {
    DWORD_PTR dwCallback;
};

// MCI_OPEN (device 0; MCI_OPEN_TYPE | MCI_OPEN_ELEMENT, MCI_OPEN_PARMSA):
//   opens the file on a new device, stopped; fails for a file that cannot be
//   read as sound or when no audio output opens.
// MCI_PLAY (MCI_FROM optional, MCI_PLAY_PARMS or null): plays from dwFrom
//   (or where it stands) to the end of the file and returns at once; a
//   position past the end plays nothing.
// MCI_STOP: stops; returns when the output has stopped.
// MCI_CLOSE: stops and closes. With MCI_WAIT it returns when everything is
//   released; without, at once (the release finishes in the background).
// Returns 0 or an MCIERR_ code.
MCIERROR mciSendCommandA(MCIDEVICEID IDDevice, UINT uMsg, DWORD_PTR fdwCommand, DWORD_PTR dwParam);

// For tests.
namespace mcitest {
// Devices open now.
int OpenDevices();
// True while the device plays frames of its file.
bool IsPlaying(MCIDEVICEID id);
// Waits up to timeoutMs until the device has played to the end or stopped;
// true when it did.
bool WaitUntilStopped(MCIDEVICEID id, int timeoutMs);
// Waits until the closes without wait have finished.
void WaitForClosed();
// The file frame the device would play next.
long long NextFrame(MCIDEVICEID id);
}  // namespace mcitest
