// TBitmap: 32-bit RGB pixels and the Windows bitmap file loader.
#include <QImage>

#include <algorithm>
#include <cstring>

#include "vcl/Dib.h"
#include "vcl/Graphics.h"
#include "vcl/MemoryView.h"
#include "vcl/QtAccess.h"

namespace {

constexpr int kMaxDimension = 32767;
constexpr int64_t kMaxPixels = int64_t(1) << 28;

const dib::Reader kReader("Bitmap");

[[noreturn]] void Invalid(const char* why) { kReader.Invalid(why); }

using dib::U32;

int64_t Remaining(TStream& s) {
    int64_t size = s.Size();
    int64_t pos = s.Position();
    if (size < 0 || pos < 0 || pos > size) return 0;
    return size - pos;
}

// The w x h RGB32 picture that a whole new picture is written into: `current`
// itself when reuse is allowed and it has that size and format and shares its
// pixels with nobody (writing then copies nothing), otherwise `fresh`, newly
// allocated, which the caller moves into place once the picture is complete.
QImage& PictureTarget(QImage& current, int w, int h, bool reuse, QImage& fresh) {
    if (reuse && current.width() == w && current.height() == h &&
        current.format() == QImage::Format_RGB32 && current.isDetached())
        return current;
    fresh = QImage(w, h, QImage::Format_RGB32);
    if (fresh.isNull()) Invalid("out of memory");
    return fresh;
}

}  // namespace

TBitmap::TBitmap() : store_(std::make_unique<TImageStore>()), canvas_(this) {}

TBitmap::~TBitmap() = default;

int TBitmap::Width() const { return store_->image.width(); }
int TBitmap::Height() const { return store_->image.height(); }
void TBitmap::SetWidth(int w) { SetSize(w, Height()); }
void TBitmap::SetHeight(int h) { SetSize(Width(), h); }

void TBitmap::SetSize(int w, int h) {
    w = std::max(w, 0);
    h = std::max(h, 0);
    if (w == Width() && h == Height()) return;
    QImage& image = store_->image;
    if (w == 0 || h == 0) {
        image = QImage();
        canvas_.Changed();
        return;
    }
    if (w > kMaxDimension || h > kMaxDimension || int64_t(w) * h > kMaxPixels)
        throw Exception("Bitmap too large (" + std::to_string(w) + " x " + std::to_string(h) + ")");
    QImage next(w, h, QImage::Format_RGB32);
    if (next.isNull()) throw Exception("Out of memory for a bitmap");
    next.fill(0xFFFFFFFFu);
    if (!image.isNull()) {
        int cw = std::min(w, image.width()), ch = std::min(h, image.height());
        for (int y = 0; y < ch; ++y)
            std::memcpy(next.scanLine(y), image.constScanLine(y), static_cast<size_t>(cw) * 4);
    }
    image = std::move(next);
    canvas_.Changed();
}

void TBitmap::SetSizeForOverwrite(int w, int h) {
    w = std::max(w, 0);
    h = std::max(h, 0);
    QImage& image = store_->image;
    if (w == 0 || h == 0) {
        image = QImage();
        changes_.AddAll();
        return;
    }
    QImage fresh;
    QImage& target = PictureTarget(image, w, h, true, fresh);
    if (&target == &fresh) image = std::move(fresh);
    // The caller reports its writing; until then every pixel counts as new.
    changes_.AddAll();
}

uint32_t* TBitmap::ScanLine(int row) {
    QImage& image = store_->image;
    if (row < 0 || row >= image.height()) return nullptr;
    return reinterpret_cast<uint32_t*>(image.scanLine(row));
}

const uint32_t* TBitmap::ScanLine(int row) const {
    const QImage& image = store_->image;
    if (row < 0 || row >= image.height()) return nullptr;
    return reinterpret_cast<const uint32_t*>(image.constScanLine(row));
}

TColor TBitmap::Pixel(int x, int y) const { return canvas_.Pixel(x, y); }

void TBitmap::Assign(const TJPEGImage& jpeg) {
    const QImage& from = QtImage(jpeg);  // Format_RGB32 whenever it is not empty
    if (jpeg.Empty()) {
        store_->image = QImage();
    } else {
        // A row copy, into the bitmap's own pixels when they fit.
        SetSizeForOverwrite(from.width(), from.height());
        const size_t rowBytes = static_cast<size_t>(from.width()) * 4;
        for (int y = 0; y < from.height(); ++y)
            std::memcpy(ScanLine(y), from.constScanLine(y), rowBytes);
    }
    canvas_.Changed();
}

void TBitmap::Assign(const TBitmap& other) {
    if (&other == this) return;
    store_->image = other.store_->image.copy();
    canvas_.Changed();
}

void TBitmap::LoadFromStream(TStream& stream) {
    const int64_t start = stream.Position();
    uint8_t fh[14];
    if (stream.Read(fh, 14) != 14) Invalid("file header is cut off");
    if (fh[0] != 'B' || fh[1] != 'M') Invalid("no bitmap file header");
    const uint32_t offBits = U32(fh + 10);

    uint8_t ih[124] = {};
    if (stream.Read(ih, 4) != 4) Invalid("information header is cut off");
    const uint32_t infoSize = U32(ih);
    if (infoSize != 12 && (infoSize < 40 || infoSize > 124)) Invalid("unknown information header");
    const int32_t rest = static_cast<int32_t>(infoSize) - 4;
    if (stream.Read(ih + 4, rest) != rest) Invalid("information header is cut off");
    dib::Info info = dib::ReadInfo(ih, infoSize);
    int64_t headerEnd = 14 + int64_t(infoSize);
    bool topDown = false;
    if (!info.core) {
        if (info.width <= 0 || info.height == 0 || info.height == INT32_MIN) Invalid("bad size");
        topDown = info.height < 0;
        if (topDown) info.height = -info.height;
        if (info.HasBitFields() && infoSize < 52) {
            // The masks follow a 40-byte header.
            uint8_t m[12];
            if (stream.Read(m, 12) != 12) Invalid("colour masks are cut off");
            for (int i = 0; i < 3; ++i) info.masks[i] = U32(m + 4 * i);
            headerEnd += 12;
        }
    }
    const int width = info.width, height = info.height;
    if (width <= 0 || height <= 0 || width > kMaxDimension || height > kMaxDimension ||
        int64_t(width) * height > kMaxPixels)
        Invalid("bad size");

    const int bpp = info.bitCount;
    if (bpp == 1 || bpp == 4 || bpp == 8 || bpp == 24) {
        if (info.compression != dib::kRgb) Invalid("compression not supported");
    } else if (bpp == 16 || bpp == 32) {
        if (info.compression != dib::kRgb && !info.HasBitFields())
            Invalid("compression not supported");
    } else {
        Invalid("bit count not supported");
    }

    uint32_t colours[256];
    uint32_t colourCount = 0;
    if (bpp <= 8) {
        colourCount = kReader.ColourCount(info);
        const int entry = info.core ? 3 : 4;
        uint8_t table[256 * 4];
        const int32_t bytes = static_cast<int32_t>(colourCount) * entry;
        if (stream.Read(table, bytes) != bytes) Invalid("palette is cut off");
        dib::Reader::ReadColours(table, colourCount, entry, colours);
        headerEnd += bytes;
    }
    // Pixel data: from bfOffBits when given, else right after the palette.
    int64_t dataStart = start + headerEnd;
    if (offBits != 0) {
        if (int64_t(offBits) < headerEnd) Invalid("pixel data overlaps the header");
        dataStart = start + int64_t(offBits);
    }
    if (stream.Seek(dataStart, soFromBeginning) != dataStart) Invalid("pixel data is cut off");
    const int64_t stride = dib::Stride(width, bpp);
    const int64_t rowBytes = (int64_t(width) * bpp + 7) / 8;
    const int64_t needed = stride * (height - 1) + rowBytes;  // last row may lack its padding
    const int64_t available = Remaining(stream);
    if (available < needed) Invalid("pixel data is cut off");
    const dib::Reader::Rows rows(kReader, info, colours, colourCount, false);

    // A stream in memory is converted in place; every check is behind us
    // then, so the bitmap's own pixels can take the picture. Rows read from
    // any other stream go to a new picture, so that one cut off keeps the old.
    int64_t memorySize = 0;
    const uint8_t* memory = StreamMemory(stream, memorySize);
    const uint8_t* pixels =
        memory && dataStart >= 0 && dataStart + needed <= memorySize ? memory + dataStart : nullptr;
    QImage fresh;
    QImage& img = PictureTarget(store_->image, width, height, pixels != nullptr, fresh);

    // Rows one at a time; the last may lack its padding.
    std::vector<uint8_t> rowBuffer(pixels ? 0 : static_cast<size_t>(stride), 0);
    for (int row = 0; row < height; ++row) {
        const uint8_t* src;
        if (pixels) {
            src = pixels + stride * row;
        } else {
            const int32_t want = static_cast<int32_t>(
                row + 1 < height ? stride : std::min(stride, available - stride * row));
            if (stream.Read(rowBuffer.data(), want) != want) Invalid("pixel data is cut off");
            src = rowBuffer.data();
        }
        const int y = topDown ? row : height - 1 - row;
        rows.Convert(src, reinterpret_cast<uint32_t*>(img.scanLine(y)), width);
    }
    if (pixels) stream.Seek(dataStart + std::min(stride * height, available), soFromBeginning);
    if (&img == &fresh) store_->image = std::move(fresh);
    canvas_.Changed();
}
