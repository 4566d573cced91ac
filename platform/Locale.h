// The current user's regional settings (date and time pictures, AM and PM
// symbols), the picture formatter, and the settings-change broadcast.
#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/WinTypes.h"

using LCID = DWORD;
using LCTYPE = DWORD;

constexpr LCID LOCALE_USER_DEFAULT = 0x0400;

constexpr LCTYPE LOCALE_SSHORTDATE = 0x001F;
constexpr LCTYPE LOCALE_SLONGDATE = 0x0020;
constexpr LCTYPE LOCALE_STIMEFORMAT = 0x1003;
constexpr LCTYPE LOCALE_S1159 = 0x0028;
constexpr LCTYPE LOCALE_S2359 = 0x0029;

// The settings live in ${XDG_CONFIG_HOME:-$HOME/.config}/regional-settings.ini,
// section [International], keys sShortDate, sLongDate, sTimeFormat, s1159 and
// s2359, as UTF-8. Other sections and keys of the file are kept, and so are a
// leading UTF-8 byte-order mark, the line ends (LF or CRLF; new lines take
// the first line's) and a last line without a line end. When the path is a
// symbolic link, the file it leads to is the one read and rewritten.
std::string UserLocaleSettingsPath();

// A settings file larger than this is refused by every read and never
// written.
constexpr size_t kMaxLocaleSettingsFileSize = 1 << 20;

// Stores one setting of LOCALE_USER_DEFAULT; lpLCData is code page 936 text.
// The file is replaced whole (a new file in the folder of the file itself,
// synced, renamed over the old one, its permissions kept), so it never holds
// half a write. FALSE for another locale, an unknown setting, a null or
// multi-line value, a file that cannot be read or written, a link that leads
// to no regular file (a loop, a folder, a device, a missing folder), or a
// file that would outgrow kMaxLocaleSettingsFileSize; the file is then left
// as it was. Inside a LocaleWriteBatch of the calling thread the checked
// change is kept for the batch's Commit instead, and TRUE means it was kept.
BOOL SetLocaleInfoA(LCID Locale, LCTYPE LCType, const char* lpLCData);

// Makes the SetLocaleInfoA calls of this thread, while it is open, one change
// of the settings file: Commit reads the file once, applies every kept
// change in call order and replaces the file once, or leaves it untouched.
// A batch that ends without Commit writes nothing. Batches nest (the inner
// one must end first). GetLocaleInfoA reads the file, not a batch's changes.
class LocaleWriteBatch {
public:
    LocaleWriteBatch();
    ~LocaleWriteBatch();
    LocaleWriteBatch(const LocaleWriteBatch&) = delete;
    LocaleWriteBatch& operator=(const LocaleWriteBatch&) = delete;

    // Writes the kept changes and ends the batch (later calls write at once
    // again). TRUE when the file holds all of them (or there were none);
    // FALSE, with the file as it was, for the failures of SetLocaleInfoA.
    BOOL Commit();

private:
    friend BOOL SetLocaleInfoA(LCID, LCTYPE, const char*);
    LocaleWriteBatch* outer_;
    bool open_ = true;
    std::vector<std::pair<const char*, std::string>> changes_;  // key, UTF-8 value
};

// Copies one setting as code page 936 text with its NUL into lpLCData and
// returns the bytes copied, NUL included. With cchData 0 returns the size
// needed and copies nothing; returns 0 when the buffer is too small or the
// locale or setting is unknown. Unset settings give their defaults:
// "yyyy/M/d", "yyyy'年'M'月'd'日'", "H:mm:ss", "上午", "下午".
int GetLocaleInfoA(LCID Locale, LCTYPE LCType, char* lpLCData, int cchData);

// Called for every SetLocaleInfoA call, in call order, with the setting and
// the value as passed (code page 936 bytes; empty for a null value). An empty
// function removes the observer.
using LocaleWriteObserver = std::function<void(LCTYPE LCType, const std::string& value)>;
void SetLocaleWriteObserver(LocaleWriteObserver observer);

// Formats t with a picture of the regional settings. Letters: d dd (day),
// ddd dddd (weekday name), M MM (month), MMM MMMM (month name), y yy (year in
// the century), yyyy (year), h hh (12-hour), H HH (24-hour), m mm, s ss,
// t (first character of the AM/PM symbol), tt (whole symbol); '...' is a
// literal ('' inside it is one quote). Everything else is copied. Texts are
// UTF-8.
std::string FormatDateTimePicture(const std::string& picture, const std::tm& t,
                                  const std::string& amSymbol, const std::string& pmSymbol);

// ---- broadcast ----

constexpr UINT SMTO_NORMAL = 0x0000;
constexpr UINT SMTO_BLOCK = 0x0001;
constexpr UINT SMTO_ABORTIFHUNG = 0x0002;
constexpr UINT SMTO_NOTIMEOUTIFNOTHUNG = 0x0008;

// Sends the message and waits at most uTimeout milliseconds for the answer.
// A window of the calling thread is dispatched directly; a window of another
// thread gets the message queued, and the caller stops waiting for it when
// the time is up (the window still handles it later). With HWND_BROADCAST
// every top-level window gets it, all waited on together; for
// WM_WININICHANGE the signal SettingChange("intl") of interface
// org.reelplay.Locale at path /org/reelplay/Locale also goes out on the
// session bus when one is reachable. Returns nonzero when the window (every
// window, for a broadcast) answered in time; *lpdwResult gets the answer of a
// single window (0 for a broadcast or a time-out).
LRESULT SendMessageTimeoutA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam, UINT fuFlags,
                            UINT uTimeout, DWORD_PTR* lpdwResult);
