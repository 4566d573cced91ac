// Basic value types of the class-library layer.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

// Texts handed to and from components are UTF-8. Bytes that come from a movie
// are code page 936 and are converted with Cp936ToUtf8 / Utf8ToCp936 (Cp936.h).
using String = std::string;

struct TPoint {
    int X = 0;
    int Y = 0;
    TPoint() = default;
    TPoint(int x, int y) : X(x), Y(y) {}
    bool operator==(const TPoint& o) const { return X == o.X && Y == o.Y; }
};

// Right and Bottom are exclusive, as the class library counts them.
struct TRect {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;
    TRect() = default;
    TRect(int l, int t, int r, int b) : Left(l), Top(t), Right(r), Bottom(b) {}
    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
    bool operator==(const TRect& o) const {
        return Left == o.Left && Top == o.Top && Right == o.Right && Bottom == o.Bottom;
    }
};

inline TRect Rect(int l, int t, int r, int b) { return TRect(l, t, r, b); }
inline TPoint Point(int x, int y) { return TPoint(x, y); }

// The class library's exception: what escapes start-up or the message loop is
// shown by the application's exception display.
class Exception : public std::runtime_error {
public:
    explicit Exception(const String& message) : std::runtime_error(message) {}
    String Message() const { return what(); }
};

class EReadError : public Exception {
public:
    using Exception::Exception;
};

class EFOpenError : public Exception {
public:
    using Exception::Exception;
};

class EInvalidGraphic : public Exception {
public:
    using Exception::Exception;
};

class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// Text to integer as the class library converts it: optional blanks, an
// optional sign, decimal digits, nothing after them. Throws EConvertError.
int StrToInt(const String& text);
// The same without an exception; false when the text is no 32-bit integer.
bool TryStrToInt(const String& text, int& value);
String IntToStr(int value);
