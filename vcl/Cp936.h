// The one place where code page 936 bytes and UTF-8 text meet.
#pragma once

#include <string>

// Bytes the converter cannot take become U+FFFD (decoding) or '?' (encoding).
std::string Cp936ToUtf8(const std::string& bytes);
std::string Utf8ToCp936(const std::string& utf8);

// Length of the UTF-8 sequence that starts at s[i] (i < s.size()): 1 to 4,
// or 1 when the bytes there are no whole, well-formed sequence.
size_t Utf8SequenceLength(const std::string& s, size_t i);
