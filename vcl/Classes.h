// Streams and string lists of the class-library layer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "vcl/Types.h"

class EWriteError : public Exception {
public:
    using Exception::Exception;
};

enum TSeekOrigin { soFromBeginning = 0, soFromCurrent = 1, soFromEnd = 2 };

class TStream {
public:
    virtual ~TStream() = default;
    // Reads at most count bytes; returns how many were read (short at the end).
    virtual int32_t Read(void* buffer, int32_t count) = 0;
    virtual int32_t Write(const void* buffer, int32_t count) = 0;
    // Returns the new position (-1 when a file stream cannot take it).
    virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;

    // Raises EReadError unless all count bytes were read.
    void ReadBuffer(void* buffer, int32_t count);
    // Raises EWriteError unless all count bytes were written.
    void WriteBuffer(const void* buffer, int32_t count);

    int64_t Position() { return Seek(0, soFromCurrent); }
    void SetPosition(int64_t p) { Seek(p, soFromBeginning); }
    virtual int64_t Size();
    virtual void SetSize(int64_t newSize);

    // Copies count bytes from source's current position; a count of 0 copies
    // the whole source from its start. Raises EReadError on a short source.
    int64_t CopyFrom(TStream& source, int64_t count);
};

enum TFileMode {
    fmOpenRead = 0x0000,
    fmCreate = 0xFF00,
    fmShareDenyNone = 0x0040,
};

// A file stream. Opening for reading never locks the file for others.
class TFileStream : public TStream {
public:
    // mode: fmOpenRead (with or without fmShareDenyNone) or fmCreate.
    // Raises EFOpenError when the file cannot be opened.
    TFileStream(const String& fileName, int mode);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override;

    const String& FileName() const { return fileName_; }

private:
    String fileName_;
    std::FILE* file_ = nullptr;
    int64_t size_ = -1;  // cached for read-only streams
    bool readOnly_ = true;
};

class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override { return static_cast<int64_t>(data_.size()); }
    void SetSize(int64_t newSize) override;

    void Clear();
    uint8_t* Memory() { return data_.data(); }
    const uint8_t* Memory() const { return data_.data(); }
    // Replaces the contents by the whole of source, from its start; position 0.
    void LoadFromStream(TStream& source);
    void LoadFromFile(const String& fileName);
    void SaveToFile(const String& fileName);

private:
    std::vector<uint8_t> data_;
    int64_t pos_ = 0;
};

// Lines of raw bytes (code page 936 for movie texts).
class TStringList {
public:
    int Count() const { return static_cast<int>(lines_.size()); }
    // Raises EListError-like Exception for an index out of range.
    const String& Strings(int index) const;
    String& Strings(int index);
    const String& operator[](int index) const { return Strings(index); }
    int Add(const String& s);
    int IndexOf(const String& s) const;
    void Clear() { lines_.clear(); }
    void Delete(int index);
    // Lines joined, each followed by CR LF.
    String Text() const;
    // Split at CR LF, LF or CR; a final line break adds no empty line.
    void SetText(const String& text);

private:
    std::vector<String> lines_;
};
