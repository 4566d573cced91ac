#include "platform/Locale.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "vcl/Cp936.h"

namespace {

constexpr const char* kFileName = "regional-settings.ini";
constexpr const char* kSection = "International";
// A settings file larger than this is not ours to rewrite.
constexpr off_t kMaxFileSize = 1 << 20;

struct Setting {
    LCTYPE type;
    const char* key;
    const char* fallback;
};

constexpr Setting kSettings[] = {
    {LOCALE_SSHORTDATE, "sShortDate", "yyyy/M/d"},
    {LOCALE_SLONGDATE, "sLongDate", "yyyy'年'M'月'd'日'"},
    {LOCALE_STIMEFORMAT, "sTimeFormat", "H:mm:ss"},
    {LOCALE_S1159, "s1159", "上午"},
    {LOCALE_S2359, "s2359", "下午"},
};

const Setting* FindSetting(LCTYPE type) {
    for (const Setting& s : kSettings)
        if (s.type == type) return &s;
    return nullptr;
}

std::mutex& StoreLock() {
    static std::mutex m;
    return m;
}

std::mutex& ObserverLock() {
    static std::mutex m;
    return m;
}

LocaleWriteObserver& Observer() {
    static LocaleWriteObserver o;
    return o;
}

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return std::string();
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

bool SameText(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x < 0x80 && y < 0x80) {
            if (std::tolower(x) != std::tolower(y)) return false;
        } else if (x != y) {
            return false;
        }
    }
    return true;
}

std::string DirectoryOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// The file's lines, without their '\n'; a trailing '\r' stays in the line.
struct IniFile {
    std::vector<std::string> lines;
    bool crlf = false;
    bool exists = false;
    mode_t mode = 0600;
};

std::string LineText(const std::string& line) {
    if (!line.empty() && line.back() == '\r') return line.substr(0, line.size() - 1);
    return line;
}

// Reads the file; false when it exists but cannot be read whole.
bool ReadIni(const std::string& path, IniFile& ini) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxFileSize) {
        close(fd);
        return false;
    }
    std::string text;
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            close(fd);
            return false;
        }
        if (n == 0) break;
        text.append(buf, static_cast<size_t>(n));
        if (text.size() > static_cast<size_t>(kMaxFileSize)) {
            close(fd);
            return false;
        }
    }
    close(fd);
    ini.exists = true;
    ini.mode = st.st_mode & 07777;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) {
            ini.lines.push_back(text.substr(start));
            break;
        }
        ini.lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    ini.crlf = !ini.lines.empty() && !ini.lines.front().empty() && ini.lines.front().back() == '\r';
    return true;
}

bool IsSectionHeader(const std::string& line, std::string* name) {
    std::string t = Trim(LineText(line));
    if (t.size() < 2 || t.front() != '[' || t.back() != ']') return false;
    if (name) *name = Trim(t.substr(1, t.size() - 2));
    return true;
}

// Index range [begin, end) of the lines inside [International]; begin is
// after its header. nullopt when the section is missing.
std::optional<std::pair<size_t, size_t>> FindSection(const IniFile& ini) {
    for (size_t i = 0; i < ini.lines.size(); ++i) {
        std::string name;
        if (!IsSectionHeader(ini.lines[i], &name) || !SameText(name, kSection)) continue;
        size_t end = i + 1;
        while (end < ini.lines.size() && !IsSectionHeader(ini.lines[end], nullptr)) ++end;
        return std::make_pair(i + 1, end);
    }
    return std::nullopt;
}

bool SplitKey(const std::string& line, std::string& key, std::string& value) {
    std::string text = LineText(line);
    size_t eq = text.find('=');
    if (eq == std::string::npos) return false;
    key = Trim(text.substr(0, eq));
    value = text.substr(eq + 1);
    return !key.empty() && key[0] != ';' && key[0] != '#';
}

std::optional<std::string> LookUp(const IniFile& ini, const char* key) {
    auto section = FindSection(ini);
    if (!section) return std::nullopt;
    for (size_t i = section->first; i < section->second; ++i) {
        std::string k, v;
        if (SplitKey(ini.lines[i], k, v) && SameText(k, key)) return v;
    }
    return std::nullopt;
}

void Put(IniFile& ini, const char* key, const std::string& value) {
    std::string line = std::string(key) + "=" + value + (ini.crlf ? "\r" : "");
    auto section = FindSection(ini);
    if (!section) {
        if (!ini.lines.empty() && !Trim(LineText(ini.lines.back())).empty())
            ini.lines.push_back(ini.crlf ? "\r" : "");
        ini.lines.push_back(std::string("[") + kSection + "]" + (ini.crlf ? "\r" : ""));
        ini.lines.push_back(line);
        return;
    }
    size_t last = section->first;  // after the last non-blank line of the section
    for (size_t i = section->first; i < section->second; ++i) {
        std::string k, v;
        if (SplitKey(ini.lines[i], k, v) && SameText(k, key)) {
            ini.lines[i] = line;
            return;
        }
        if (!Trim(LineText(ini.lines[i])).empty()) last = i + 1;
    }
    ini.lines.insert(ini.lines.begin() + static_cast<std::ptrdiff_t>(last), line);
}

bool MakeDirectories(const std::string& dir) {
    struct stat st {};
    if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    if (errno != ENOENT) return false;
    std::string parent = DirectoryOf(dir);
    if (parent != dir && !MakeDirectories(parent)) return false;
    return mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Writes the whole file next to the old one, then renames it over it.
bool ReplaceFile(const std::string& path, const IniFile& ini) {
    std::string dir = DirectoryOf(path);
    if (!MakeDirectories(dir)) return false;
    std::string text;
    for (const std::string& line : ini.lines) {
        text += line;
        text += '\n';
    }
    std::string tmp = path + ".XXXXXX";
    std::vector<char> name(tmp.begin(), tmp.end());
    name.push_back('\0');
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = WriteAll(fd, text) && fchmod(fd, ini.exists ? ini.mode : 0600) == 0 && fsync(fd) == 0;
    if (close(fd) != 0) ok = false;
    if (ok && rename(name.data(), path.c_str()) != 0) ok = false;
    if (!ok) {
        unlink(name.data());
        return false;
    }
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return true;
}

}  // namespace

std::string UserLocaleSettingsPath() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/') return std::string(config) + "/" + kFileName;
    std::string home;
    if (const char* h = std::getenv("HOME"); h && h[0] == '/') {
        home = h;
    } else if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) {
        home = pw->pw_dir;
    }
    return home + "/.config/" + kFileName;
}

void SetLocaleWriteObserver(LocaleWriteObserver observer) {
    std::lock_guard<std::mutex> lock(ObserverLock());
    Observer() = std::move(observer);
}

BOOL SetLocaleInfoA(LCID Locale, LCTYPE LCType, const char* lpLCData) {
    LocaleWriteObserver observer;
    {
        std::lock_guard<std::mutex> lock(ObserverLock());
        observer = Observer();
    }
    if (observer) observer(LCType, lpLCData ? std::string(lpLCData) : std::string());

    const Setting* setting = FindSetting(LCType);
    if (Locale != LOCALE_USER_DEFAULT || !setting || !lpLCData) return FALSE;
    // One value is one line of the file.
    if (std::strpbrk(lpLCData, "\r\n")) return FALSE;
    std::string value = Cp936ToUtf8(lpLCData);

    std::lock_guard<std::mutex> lock(StoreLock());
    std::string path = UserLocaleSettingsPath();
    IniFile ini;
    if (!ReadIni(path, ini)) return FALSE;
    Put(ini, setting->key, value);
    return ReplaceFile(path, ini) ? TRUE : FALSE;
}

int GetLocaleInfoA(LCID Locale, LCTYPE LCType, char* lpLCData, int cchData) {
    const Setting* setting = FindSetting(LCType);
    if (Locale != LOCALE_USER_DEFAULT || !setting || cchData < 0) return 0;
    if (cchData > 0 && !lpLCData) return 0;
    std::string value;
    {
        std::lock_guard<std::mutex> lock(StoreLock());
        IniFile ini;
        std::optional<std::string> stored;
        if (ReadIni(UserLocaleSettingsPath(), ini)) stored = LookUp(ini, setting->key);
        value = Utf8ToCp936(stored ? *stored : std::string(setting->fallback));
    }
    size_t needed = value.size() + 1;
    if (needed > static_cast<size_t>(INT32_MAX)) return 0;
    if (cchData == 0) return static_cast<int>(needed);
    if (needed > static_cast<size_t>(cchData)) return 0;
    std::memcpy(lpLCData, value.c_str(), needed);
    return static_cast<int>(needed);
}

// ---- pictures ----

namespace {

std::string Pad2(int v) {
    char b[16];
    std::snprintf(b, sizeof b, "%02d", v);
    return b;
}

// The first character (UTF-8 sequence) of s.
std::string FirstChar(const std::string& s) {
    if (s.empty()) return s;
    return s.substr(0, Utf8SequenceLength(s, 0));
}

}  // namespace

std::string FormatDateTimePicture(const std::string& picture, const std::tm& t,
                                  const std::string& amSymbol, const std::string& pmSymbol) {
    static const char* const kDayShort[] = {"周日", "周一", "周二", "周三", "周四", "周五", "周六"};
    static const char* const kDayLong[] = {"星期日", "星期一", "星期二", "星期三",
                                           "星期四", "星期五", "星期六"};
    static const char* const kMonth[] = {"一月", "二月", "三月", "四月",   "五月",   "六月",
                                         "七月", "八月", "九月", "十月", "十一月", "十二月"};
    const int year = t.tm_year + 1900;
    const int month = t.tm_mon + 1;
    const int wday = ((t.tm_wday % 7) + 7) % 7;
    const int mon = ((t.tm_mon % 12) + 12) % 12;
    const int hour12 = t.tm_hour % 12 == 0 ? 12 : t.tm_hour % 12;
    const std::string& ampm = t.tm_hour < 12 ? amSymbol : pmSymbol;

    std::string out;
    size_t i = 0;
    const size_t n = picture.size();
    while (i < n) {
        char c = picture[i];
        if (c == '\'') {
            ++i;
            while (i < n) {
                if (picture[i] == '\'') {
                    if (i + 1 < n && picture[i + 1] == '\'') {
                        out += '\'';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                out += picture[i++];
            }
            continue;
        }
        size_t run = 1;
        while (i + run < n && picture[i + run] == c) ++run;
        switch (c) {
        case 'd':
            if (run == 1) out += std::to_string(t.tm_mday);
            else if (run == 2) out += Pad2(t.tm_mday);
            else if (run == 3) out += kDayShort[wday];
            else out += kDayLong[wday];
            break;
        case 'M':
            if (run == 1) out += std::to_string(month);
            else if (run == 2) out += Pad2(month);
            else out += kMonth[mon];
            break;
        case 'y':
            if (run == 1) out += std::to_string(year % 100);
            else if (run == 2) out += Pad2(year % 100);
            else {
                char b[16];
                std::snprintf(b, sizeof b, "%04d", year);
                out += b;
            }
            break;
        case 'h': out += run == 1 ? std::to_string(hour12) : Pad2(hour12); break;
        case 'H': out += run == 1 ? std::to_string(t.tm_hour) : Pad2(t.tm_hour); break;
        case 'm': out += run == 1 ? std::to_string(t.tm_min) : Pad2(t.tm_min); break;
        case 's': out += run == 1 ? std::to_string(t.tm_sec) : Pad2(t.tm_sec); break;
        case 't': out += run == 1 ? FirstChar(ampm) : ampm; break;
        default: out.append(run, c); break;
        }
        i += run;
    }
    return out;
}
