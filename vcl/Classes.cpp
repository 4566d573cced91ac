/*
 * Implements byte streams over stdio files and in-memory vectors, plus a list of text lines. The
 * TStream base turns the raw virtual Read, Write and Seek into all-or-nothing buffer calls that
 * throw, and derives Size and CopyFrom from Seek. TFileStream either creates a writable file or
 * opens an existing regular file read-only, caching the read-only file's size. TMemoryStream holds
 * its bytes and a position that may lie outside them. Loading and saving a memory stream go
 * through a temporary TFileStream in chunks of 64 KB.
 */
#include "vcl/Classes.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

namespace {
constexpr int32_t kCopyChunk = 64 * 1024;
}

// ---- TStream ----

void TStream::ReadBuffer(void* buffer, int32_t count) {
    // A negative count fails like a short read. A zero count returns without calling Read, so Read
    // is never called from here with a count of zero or less.
    if (count < 0) throw EReadError("Stream read error");
    if (count == 0) return;
    if (Read(buffer, count) != count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, int32_t count) {
    if (count < 0) throw EWriteError("Stream write error");
    if (count == 0) return;
    if (Write(buffer, count) != count) throw EWriteError("Stream write error");
}

// Measures by seeking to the end and then back to the saved position. The end offset is the
// result, and the position is unchanged afterwards.
int64_t TStream::Size() {
    int64_t pos = Seek(0, soFromCurrent);
    int64_t end = Seek(0, soFromEnd);
    Seek(pos, soFromBeginning);
    return end;
}

void TStream::SetSize(int64_t) { throw Exception("Stream size cannot be changed"); }

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
    if (count < 0) throw EReadError("Stream read error");
    // Zero means the whole source: it is rewound first, so copying starts at offset 0 whatever its
    // position was.
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    // A fixed buffer: the count is not trusted until the bytes have arrived.
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min<int64_t>(count, kCopyChunk)));
    // Chunks are at most 64 KB, so 150000 bytes move as 65536, 65536 and 18928. A short source
    // throws from ReadBuffer midway and leaves the bytes already written in this stream.
    int64_t left = count;
    while (left > 0) {
        int32_t n = static_cast<int32_t>(std::min<int64_t>(left, kCopyChunk));
        source.ReadBuffer(buffer.data(), n);
        WriteBuffer(buffer.data(), n);
        left -= n;
    }
    return count;
}

// ---- TFileStream ----

TFileStream::TFileStream(const String& fileName, int mode) : fileName_(fileName) {
    // Every bit of fmCreate must be set to take the create path, so fmOpenRead | fmShareDenyNone
    // (0x0040) opens read-only. Creating truncates an existing file or makes a new one with "w+b".
    if ((mode & fmCreate) == fmCreate) {
        file_ = std::fopen(fileName.c_str(), "w+b");
        readOnly_ = false;
        if (!file_) throw EFOpenError("Cannot create file \"" + fileName + "\"");
    } else {
        file_ = std::fopen(fileName.c_str(), "rb");
        readOnly_ = true;
        if (!file_) throw EFOpenError("Cannot open file \"" + fileName + "\"");
        // fstat rejects anything that is not a regular file, such as a directory. The file is
        // closed before throwing, so no handle stays open.
        struct stat st {};
        if (fstat(fileno(file_), &st) != 0 || !S_ISREG(st.st_mode)) {
            std::fclose(file_);
            file_ = nullptr;
            throw EFOpenError("Cannot open file \"" + fileName + "\"");
        }
        size_ = static_cast<int64_t>(st.st_size);
    }
}

TFileStream::~TFileStream() {
    if (file_) std::fclose(file_);
}

int32_t TFileStream::Read(void* buffer, int32_t count) {
    // Returns the byte count fread delivered, which is short at end of file.
    if (count <= 0) return 0;
    return static_cast<int32_t>(std::fread(buffer, 1, static_cast<size_t>(count), file_));
}

int32_t TFileStream::Write(const void* buffer, int32_t count) {
    // Writes on a read-only stream report 0 bytes, which makes WriteBuffer throw EWriteError.
    if (count <= 0 || readOnly_) return 0;
    return static_cast<int32_t>(std::fwrite(buffer, 1, static_cast<size_t>(count), file_));
}

// Returns the new position, or -1 when the position cannot be taken (before
// the start); the position is then unchanged.
int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
    int whence = origin == soFromBeginning ? SEEK_SET
                 : origin == soFromCurrent ? SEEK_CUR
                                           : SEEK_END;
    // The current position is read with ftello alone, without calling fseeko.
    if (origin == soFromCurrent && offset == 0) return static_cast<int64_t>(ftello(file_));
    if (fseeko(file_, static_cast<off_t>(offset), whence) != 0) return -1;
    return static_cast<int64_t>(ftello(file_));
}

int64_t TFileStream::Size() {
    // A read-only file reports the size taken at open. A writable file is flushed first so fstat
    // counts buffered bytes, and a failed fstat gives 0.
    if (readOnly_) return size_;
    std::fflush(file_);
    struct stat st {};
    if (fstat(fileno(file_), &st) != 0) return 0;
    return static_cast<int64_t>(st.st_size);
}

// ---- TMemoryStream ----

int32_t TMemoryStream::Read(void* buffer, int32_t count) {
    // A negative position, which Seek allows, reads nothing, and so does a position at or past the
    // end.
    if (count <= 0 || pos_ < 0) return 0;
    int64_t size = static_cast<int64_t>(data_.size());
    if (pos_ >= size) return 0;
    int32_t n = static_cast<int32_t>(std::min<int64_t>(count, size - pos_));
    std::memcpy(buffer, data_.data() + pos_, static_cast<size_t>(n));
    pos_ += n;
    return n;
}

int32_t TMemoryStream::Write(const void* buffer, int32_t count) {
    if (count <= 0 || pos_ < 0) return 0;
    // Writing past the end grows the vector and zero-fills the gap. At position 10 in 4 bytes,
    // writing 3 leaves 13 bytes with bytes 4 to 9 zero.
    int64_t end = pos_ + count;
    if (end > static_cast<int64_t>(data_.size())) data_.resize(static_cast<size_t>(end));
    std::memcpy(data_.data() + pos_, buffer, static_cast<size_t>(count));
    pos_ = end;
    return count;
}

// The position is not bounded here; Read and Write treat a negative one as empty.
int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
    switch (origin) {
    case soFromBeginning: pos_ = offset; break;
    case soFromCurrent: pos_ += offset; break;
    case soFromEnd: pos_ = static_cast<int64_t>(data_.size()) + offset; break;
    }
    return pos_;
}

void TMemoryStream::SetSize(int64_t newSize) {
    // Negative sizes become 0, and a position past the new end is pulled back to it.
    if (newSize < 0) newSize = 0;
    data_.resize(static_cast<size_t>(newSize));
    if (pos_ > newSize) pos_ = newSize;
}

void TMemoryStream::Clear() {
    data_.clear();
    // Releases the capacity as well as the bytes.
    data_.shrink_to_fit();
    pos_ = 0;
}

void TMemoryStream::LoadFromStream(TStream& source) {
    source.SetPosition(0);
    int64_t size = source.Size();
    // Bytes are gathered into a local vector and swapped in only after every chunk has arrived. An
    // EReadError therefore leaves the old contents and position in place.
    if (size < 0) throw EReadError("Stream read error");
    std::vector<uint8_t> data;
    uint8_t chunk[kCopyChunk];
    int64_t left = size;
    while (left > 0) {
        int32_t n = static_cast<int32_t>(std::min<int64_t>(left, kCopyChunk));
        source.ReadBuffer(chunk, n);
        data.insert(data.end(), chunk, chunk + n);
        left -= n;
    }
    data_.swap(data);
    pos_ = 0;
}

void TMemoryStream::LoadFromFile(const String& fileName) {
    // The file stream is closed when it leaves scope, also when LoadFromStream throws.
    TFileStream file(fileName, fmOpenRead | fmShareDenyNone);
    LoadFromStream(file);
}

void TMemoryStream::SaveToFile(const String& fileName) {
    // fmCreate truncates an existing file. Each chunk goes through WriteBuffer, so a short write
    // throws EWriteError.
    TFileStream file(fileName, fmCreate);
    int64_t left = static_cast<int64_t>(data_.size());
    const uint8_t* p = data_.data();
    while (left > 0) {
        int32_t n = static_cast<int32_t>(std::min<int64_t>(left, kCopyChunk));
        file.WriteBuffer(p, n);
        p += n;
        left -= n;
    }
}

// ---- TStringList ----

const String& TStringList::Strings(int index) const {
    // Both overloads check the range and put the failing index in the message, e.g. "List index
    // out of bounds (5)".
    if (index < 0 || index >= Count())
        throw Exception("List index out of bounds (" + std::to_string(index) + ")");
    return lines_[static_cast<size_t>(index)];
}

String& TStringList::Strings(int index) {
    if (index < 0 || index >= Count())
        throw Exception("List index out of bounds (" + std::to_string(index) + ")");
    return lines_[static_cast<size_t>(index)];
}

int TStringList::Add(const String& s) {
    lines_.push_back(s);
    // Returns the index of the appended line; duplicates are allowed.
    return Count() - 1;
}

int TStringList::IndexOf(const String& s) const {
    // A linear search with exact byte comparison; the first match wins, and -1 means absent.
    for (size_t i = 0; i < lines_.size(); ++i)
        if (lines_[i] == s) return static_cast<int>(i);
    return -1;
}

void TStringList::Delete(int index) {
    if (index < 0 || index >= Count())
        throw Exception("List index out of bounds (" + std::to_string(index) + ")");
    lines_.erase(lines_.begin() + index);
}

String TStringList::Text() const {
    String out;
    for (const String& line : lines_) {
        out += line;
        // Every line, the last one included, ends with CR LF, so an empty list gives an empty
        // string.
        out += "\r\n";
    }
    return out;
}

void TStringList::SetText(const String& text) {
    lines_.clear();
    size_t start = 0;
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        // CR LF counts as one break, and a lone CR or LF each ends a line. For example
        // "a\r\nb\rc\n\nd" gives "a", "b", "c", "", "d".
        if (c == '\r' || c == '\n') {
            lines_.push_back(text.substr(start, i - start));
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            ++i;
            start = i;
        } else {
            ++i;
        }
    }
    // Text after the last break becomes a line. An empty text gives an empty list.
    if (start < text.size()) lines_.push_back(text.substr(start));
}
