// The one place where code page 936 bytes and UTF-8 text meet.
#pragma once

#include <string>

// Bytes the converter cannot take become U+FFFD (decoding) or '?' (encoding).
std::string Cp936ToUtf8(const std::string& bytes);
std::string Utf8ToCp936(const std::string& utf8);
