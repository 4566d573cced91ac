#include "vcl/Cp936.h"

#include <iconv.h>

#include <cerrno>

size_t Utf8SequenceLength(const std::string& s, size_t i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n <= 1 || i + n > s.size()) return 1;
    for (size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
    return n;
}

namespace {

// Converts with iconv; an input byte sequence it cannot take is skipped
// (one byte, or one UTF-8 character when skipUtf8) and replaced by substitute.
std::string Convert(const char* to, const char* from, const std::string& in,
                    const std::string& substitute, bool skipUtf8) {
    std::string out;
    if (in.empty()) return out;
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return out;
    out.reserve(in.size() * 2);
    char buffer[1024];
    size_t i = 0;
    while (i < in.size()) {
        char* src = const_cast<char*>(in.data()) + i;
        size_t srcLeft = in.size() - i;
        char* dst = buffer;
        size_t dstLeft = sizeof(buffer);
        size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        int err = errno;
        out.append(buffer, static_cast<size_t>(dst - buffer));
        i = in.size() - srcLeft;
        if (r != static_cast<size_t>(-1)) continue;
        if (err == E2BIG) continue;
        // EILSEQ or EINVAL (a sequence cut off at the end): replace and go on.
        out += substitute;
        i += skipUtf8 ? Utf8SequenceLength(in, i) : 1;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    char* dst = buffer;
    size_t dstLeft = sizeof(buffer);
    iconv(cd, nullptr, nullptr, &dst, &dstLeft);
    out.append(buffer, static_cast<size_t>(dst - buffer));
    iconv_close(cd);
    return out;
}

}  // namespace

std::string Cp936ToUtf8(const std::string& bytes) {
    return Convert("UTF-8", "CP936", bytes, "\xEF\xBF\xBD", false);
}

std::string Utf8ToCp936(const std::string& utf8) {
    return Convert("CP936", "UTF-8", utf8, "?", true);
}
