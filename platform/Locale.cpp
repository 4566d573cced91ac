/*
 * Keeps five regional settings (short and long date, time format, and the two day-half symbols) in
 * an INI file's [International] section, and expands date-time pictures. SetLocaleInfoA converts a
 * value from Cp936 to UTF-8, then either queues it on the thread's open LocaleWriteBatch or writes
 * it at once through ApplyChanges. ApplyChanges reads the whole file into IniLine records, edits
 * them with Put and replaces the file through a temporary file and a rename. GetLocaleInfoA reads
 * under the same StoreLock and falls back to the built-in value when the key or section is
 * missing. A byte-order mark, line ends, the file's mode and untouched lines are written back as
 * they were read.
 */
#include "platform/Locale.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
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

// Maps an LCTYPE to its INI key and to the value returned when the file lacks it; any LCTYPE
// outside kSettings makes both SetLocaleInfoA and GetLocaleInfoA fail.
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

// Serializes every read and read-modify-write of the file within this process; other processes
// only ever see the file before or after a rename.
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

// Case folds ASCII bytes only, so "SSHORTDATE" matches "sShortDate"; bytes of 0x80 and above,
// which belong to UTF-8 sequences, must match exactly.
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

// "a/b" gives "a", "/a" gives "/", and "a" gives ".".
std::string DirectoryOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// One line of the file: its text, and the line end that followed it ("\n",
// "\r\n", or "" for a last line without one).
struct IniLine {
    std::string text;
    std::string end;
};

// exists and mode are set only when an existing file is read; newEnd comes from the first line
// that has an end, so a CRLF file gets CRLF lines added.
struct IniFile {
    std::vector<IniLine> lines;
    bool bom = false;           // the file began with a UTF-8 byte-order mark
    std::string newEnd = "\n";  // the line end of lines we add
    bool exists = false;
    mode_t mode = 0600;
};

constexpr char kBom[] = "\xEF\xBB\xBF";

// ReadIni already strips the '\r' of a "\r\n" end, so this only matters for a bare trailing '\r',
// as on a last line.
std::string LineText(const std::string& line) {
    if (!line.empty() && line.back() == '\r') return line.substr(0, line.size() - 1);
    return line;
}

// Reads the file; false when it exists but cannot be read whole, is not a
// regular file or is too large. A named pipe or device is never waited on.
bool ReadIni(const std::string& path, IniFile& ini) {
    // O_NONBLOCK keeps a FIFO from blocking the open; a missing file counts as an empty file that
    // was read, with exists left false.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return errno == ENOENT;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_size > static_cast<off_t>(kMaxLocaleSettingsFileSize)) {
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
        // Checked again while reading, because the file can grow after fstat.
        if (text.size() > kMaxLocaleSettingsFileSize) {
            close(fd);
            return false;
        }
    }
    close(fd);
    ini.exists = true;
    ini.mode = st.st_mode & 07777;
    size_t start = 0;
    if (text.compare(0, 3, kBom) == 0) {
        ini.bom = true;
        start = 3;
    }
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) {
            ini.lines.push_back({text.substr(start), ""});
            break;
        }
        // "a\r\nb" gives {"a", "\r\n"} and then {"b", ""}, so IniText writes the same bytes back.
        bool crlf = nl > start && text[nl - 1] == '\r';
        ini.lines.push_back(
            {text.substr(start, nl - start - (crlf ? 1 : 0)), crlf ? "\r\n" : "\n"});
        start = nl + 1;
    }
    for (const IniLine& line : ini.lines)
        if (!line.end.empty()) {
            ini.newEnd = line.end;
            break;
        }
    return true;
}

std::string IniText(const IniFile& ini) {
    std::string text = ini.bom ? kBom : "";
    for (const IniLine& line : ini.lines) text += line.text + line.end;
    return text;
}

// The trimmed line must be exactly bracketed, so "  [ International ]  " is a header named
// "International", but a header followed by a trailing comment is not.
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
        // Only the first matching header counts; a later section of the same name is neither read
        // nor written.
        if (!IsSectionHeader(ini.lines[i].text, &name) || !SameText(name, kSection)) continue;
        size_t end = i + 1;
        while (end < ini.lines.size() && !IsSectionHeader(ini.lines[end].text, nullptr)) ++end;
        return std::make_pair(i + 1, end);
    }
    return std::nullopt;
}

// The key is the trimmed text before the first '='; the value is everything after it, untrimmed,
// so "sShortDate = yyyy" yields " yyyy". A key starting with ';' or '#' marks a comment line.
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
        if (SplitKey(ini.lines[i].text, k, v) && SameText(k, key)) return v;
    }
    return std::nullopt;
}

// Adds a line at the end of the file; a file that ended without a line end
// still does.
void Append(IniFile& ini, const std::string& text) {
    // With a last line {"x", ""}, Append("y") gives "x" the end newEnd and gives "y" the empty
    // end, so the file still ends without a line end.
    std::string end = ini.newEnd;
    if (!ini.lines.empty() && ini.lines.back().end.empty()) {
        ini.lines.back().end = ini.newEnd;
        end.clear();
    }
    ini.lines.push_back({text, end});
}

void Put(IniFile& ini, const char* key, const std::string& value) {
    std::string line = std::string(key) + "=" + value;
    auto section = FindSection(ini);
    if (!section) {
        // A missing section goes at the end of the file, after one blank line when the file's last
        // line has text.
        if (!ini.lines.empty() && !Trim(LineText(ini.lines.back().text)).empty()) Append(ini, "");
        Append(ini, std::string("[") + kSection + "]");
        Append(ini, line);
        return;
    }
    // For a section "a=1", "", "" before [Other], last points just after "a=1", so the new key
    // goes there and the blank lines stay before the next header.
    size_t last = section->first;  // after the last non-blank line of the section
    for (size_t i = section->first; i < section->second; ++i) {
        std::string k, v;
        if (SplitKey(ini.lines[i].text, k, v) && SameText(k, key)) {
            // Only the first matching line is rewritten, and it keeps its line end.
            ini.lines[i].text = line;
            return;
        }
        if (!Trim(LineText(ini.lines[i].text)).empty()) last = i + 1;
    }
    // When the section's last content is the file's last line, Append is used so a missing final
    // line end is handled.
    if (last == ini.lines.size()) {
        Append(ini, line);
        return;
    }
    ini.lines.insert(ini.lines.begin() + static_cast<std::ptrdiff_t>(last), {line, ini.newEnd});
}

// stat follows links, so a link to a directory is accepted; an existing non-directory fails.
// Missing parents are made first, each with mode 0700.
bool MakeDirectories(const std::string& dir) {
    struct stat st {};
    if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    if (errno != ENOENT) return false;
    std::string parent = DirectoryOf(dir);
    if (parent != dir && !MakeDirectories(parent)) return false;
    return mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

// The file that a write of the settings path replaces: the path itself, or
// the file its chain of symbolic links leads to (which may not exist yet).
// nullopt when the chain is too long or loops, a link cannot be read, or it
// ends at something other than a regular file.
std::optional<std::string> WriteTarget(const std::string& path) {
    // Writing to the link's target instead of the path keeps the links in place, since a rename
    // over the path would replace the link itself.
    constexpr int kMaxLinks = 40;
    std::string p = path;
    for (int hop = 0; hop <= kMaxLinks; ++hop) {
        struct stat st {};
        if (lstat(p.c_str(), &st) != 0) {
            if (errno == ENOENT) return p;
            return std::nullopt;
        }
        if (!S_ISLNK(st.st_mode)) {
            if (S_ISREG(st.st_mode)) return p;
            return std::nullopt;
        }
        std::vector<char> buf(PATH_MAX);
        ssize_t n = readlink(p.c_str(), buf.data(), buf.size());
        // A result that fills the buffer may be cut short, so it is refused.
        if (n <= 0 || static_cast<size_t>(n) >= buf.size()) return std::nullopt;
        std::string names(buf.data(), static_cast<size_t>(n));
        // A relative link "b.ini" found at "/d/a.ini" resolves to "/d/b.ini".
        p = names.front() == '/' ? names : DirectoryOf(p) + "/" + names;
    }
    return std::nullopt;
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
bool ReplaceFile(const std::string& path, const std::string& text, mode_t mode) {
    // The temporary file lies in the same folder as the target, so the rename stays on one file
    // system and replaces the file in one step.
    std::string dir = DirectoryOf(path);
    std::string tmp = path + ".XXXXXX";
    std::vector<char> name(tmp.begin(), tmp.end());
    name.push_back('\0');
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return false;
    // The mode is set and the data synced before the rename, so the name never points at a file
    // with the wrong mode or unwritten data.
    bool ok = WriteAll(fd, text) && fchmod(fd, mode) == 0 && fsync(fd) == 0;
    if (close(fd) != 0) ok = false;
    if (ok && rename(name.data(), path.c_str()) != 0) ok = false;
    if (!ok) {
        unlink(name.data());
        return false;
    }
    // Syncing the folder makes the rename durable; a failure here is ignored, since the file has
    // already been replaced.
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return true;
}

// One read-modify-write of the settings file: all changes or none. Refused,
// with the file untouched, when the result would be larger than a read
// accepts.
bool ApplyChanges(const std::vector<std::pair<const char*, std::string>>& changes) {
    // Held from the read through the rename, so two threads' changes cannot overwrite each other.
    std::lock_guard<std::mutex> lock(StoreLock());
    const std::string path = UserLocaleSettingsPath();
    const std::optional<std::string> target = WriteTarget(path);
    if (!target) return false;
    IniFile ini;
    if (!ReadIni(*target, ini)) return false;
    // A key listed twice ends with its last value, since each Put rewrites the same line.
    for (const auto& [key, value] : changes) Put(ini, key, value);
    const std::string text = IniText(ini);
    // A larger file could never be read back by ReadIni, so it is not written.
    if (text.size() > kMaxLocaleSettingsFileSize) return false;
    // The settings folder is made when missing; the folder a link leads to
    // must exist already.
    if (*target == path && !MakeDirectories(DirectoryOf(path))) return false;
    return ReplaceFile(*target, text, ini.exists ? ini.mode : 0600);
}

// The innermost batch open on this thread; each batch keeps the one it hid in outer_.
thread_local LocaleWriteBatch* tOpenBatch = nullptr;

}  // namespace

// XDG_CONFIG_HOME is used only when absolute, then an absolute HOME, then the password database;
// with none of them home is empty and the path becomes "/.config/regional-settings.ini".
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

LocaleWriteBatch::LocaleWriteBatch() : outer_(tOpenBatch) { tOpenBatch = this; }

// Changes never committed are dropped without touching the file.
LocaleWriteBatch::~LocaleWriteBatch() {
    if (open_ && tOpenBatch == this) tOpenBatch = outer_;
}

BOOL LocaleWriteBatch::Commit() {
    if (!open_) return FALSE;
    open_ = false;
    if (tOpenBatch == this) tOpenBatch = outer_;
    // Moving the changes out leaves nothing to apply twice, and a second Commit returns FALSE.
    std::vector<std::pair<const char*, std::string>> changes = std::move(changes_);
    changes_.clear();
    if (changes.empty()) return TRUE;
    // All queued changes go through one ApplyChanges, so they reach the file together or not at
    // all.
    return ApplyChanges(changes) ? TRUE : FALSE;
}

BOOL SetLocaleInfoA(LCID Locale, LCTYPE LCType, const char* lpLCData) {
    LocaleWriteObserver observer;
    {
        std::lock_guard<std::mutex> lock(ObserverLock());
        // The observer is copied under its lock and called outside it, so it may call
        // SetLocaleWriteObserver itself; it sees every call, even those rejected below, with ""
        // for null data.
        observer = Observer();
    }
    if (observer) observer(LCType, lpLCData ? std::string(lpLCData) : std::string());

    const Setting* setting = FindSetting(LCType);
    if (Locale != LOCALE_USER_DEFAULT || !setting || !lpLCData) return FALSE;
    // One value is one line of the file.
    if (std::strpbrk(lpLCData, "\r\n")) return FALSE;
    // The file holds UTF-8; GetLocaleInfoA converts back to Cp936.
    std::string value = Cp936ToUtf8(lpLCData);

    // Inside a batch TRUE only means queued; a failed write shows at Commit.
    if (tOpenBatch) {
        tOpenBatch->changes_.emplace_back(setting->key, std::move(value));
        return TRUE;
    }
    return ApplyChanges({{setting->key, value}}) ? TRUE : FALSE;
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
        // A file that cannot be read (too large, not a regular file) gives the fallback, as a
        // missing one does.
        if (ReadIni(UserLocaleSettingsPath(), ini)) stored = LookUp(ini, setting->key);
        value = Utf8ToCp936(stored ? *stored : std::string(setting->fallback));
    }
    // The result counts the NUL; cchData 0 asks only for this size, and a buffer too small gets
    // nothing and 0.
    size_t needed = value.size() + 1;
    if (needed > static_cast<size_t>(INT32_MAX)) return 0;
    if (cchData == 0) return static_cast<int>(needed);
    if (needed > static_cast<size_t>(cchData)) return 0;
    std::memcpy(lpLCData, value.c_str(), needed);
    return static_cast<int>(needed);
}

// ---- pictures ----

namespace {

// At least two digits: 7 gives "07", 123 stays "123".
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
    static const char* const kMonth[] = {"一月", "二月", "三月", "四月", "五月",   "六月",
                                         "七月", "八月", "九月", "十月", "十一月", "十二月"};
    const int year = t.tm_year + 1900;
    const int month = t.tm_mon + 1;
    // Brought into 0..6 and 0..11 even for out-of-range fields, so tm_mon -1 names month 11; month
    // and year use the raw fields.
    const int wday = ((t.tm_wday % 7) + 7) % 7;
    const int mon = ((t.tm_mon % 12) + 12) % 12;
    // Hour 0 gives 12 and hour 13 gives 1; hours below 12 take amSymbol.
    const int hour12 = t.tm_hour % 12 == 0 ? 12 : t.tm_hour % 12;
    const std::string& ampm = t.tm_hour < 12 ? amSymbol : pmSymbol;

    std::string out;
    size_t i = 0;
    const size_t n = picture.size();
    while (i < n) {
        char c = picture[i];
        // Quoted text is copied as is, '' inside it gives one quote, and a quote left open runs to
        // the end of the picture.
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
        // A run of one letter picks the form: "yyyy" and "yyy" both give four digits, while "y"
        // and "yy" use year % 100, so 2024 gives "24".
        size_t run = 1;
        while (i + run < n && picture[i + run] == c) ++run;
        switch (c) {
        case 'd':
            // One d is the day unpadded, two padded, three the short day name, four or more the
            // long one.
            if (run == 1)
                out += std::to_string(t.tm_mday);
            else if (run == 2)
                out += Pad2(t.tm_mday);
            else if (run == 3)
                out += kDayShort[wday];
            else
                out += kDayLong[wday];
            break;
        case 'M':
            if (run == 1)
                out += std::to_string(month);
            else if (run == 2)
                out += Pad2(month);
            else
                out += kMonth[mon];
            break;
        case 'y':
            if (run == 1)
                out += std::to_string(year % 100);
            else if (run == 2)
                out += Pad2(year % 100);
            else {
                char b[16];
                std::snprintf(b, sizeof b, "%04d", year);
                out += b;
            }
            break;
        // For h, H, m and s any run of two or more pads to two digits.
        case 'h': out += run == 1 ? std::to_string(hour12) : Pad2(hour12); break;
        case 'H': out += run == 1 ? std::to_string(t.tm_hour) : Pad2(t.tm_hour); break;
        case 'm': out += run == 1 ? std::to_string(t.tm_min) : Pad2(t.tm_min); break;
        case 's': out += run == 1 ? std::to_string(t.tm_sec) : Pad2(t.tm_sec); break;
        case 't': out += run == 1 ? FirstChar(ampm) : ampm; break;
        // Other characters, such as '/' or ':', are copied as many times as they repeat.
        default: out.append(run, c); break;
        }
        i += run;
    }
    return out;
}
