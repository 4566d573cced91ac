/*
 * Converts between text and int; StrToInt wraps TryStrToInt and turns its failure into
 * EConvertError.
 */
#include "vcl/Types.h"

#include <cctype>
#include <climits>

bool TryStrToInt(const String& text, int& value) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Fails on empty text, blanks only, or a lone sign.
    if (i >= text.size()) return false;
    long long v = 0;
    for (; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (!std::isdigit(c)) return false;
        v = v * 10 + (c - '0');
        // Allows INT_MAX+1 so "-2147483648" can become INT_MIN, while "2147483648" fails the range
        // check below; the early stop also keeps long digit runs from overflowing v.
        if (v > static_cast<long long>(INT_MAX) + 1) return false;
    }
    if (negative) v = -v;
    if (v > INT_MAX || v < INT_MIN) return false;
    value = static_cast<int>(v);
    return true;
}

int StrToInt(const String& text) {
    int v = 0;
    if (!TryStrToInt(text, v)) throw EConvertError("'" + text + "' is not a valid integer value");
    return v;
}

String IntToStr(int value) { return std::to_string(value); }
