// TJPEGImage: JPEG files decoded by libjpeg-turbo at full size with the
// library's default decoding settings.
#include <QImage>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

#include "vcl/Graphics.h"
#include "vcl/MemoryView.h"
#include "vcl/QtAccess.h"

static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "RGB32 rows are B, G, R, X in memory");

namespace {

constexpr int64_t kMaxPixels = int64_t(1) << 26;
constexpr long kMaxDecoderMemory = 512L << 20;

struct ErrorManager {
    jpeg_error_mgr base;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void OnError(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// Warnings (such as a file that ends early) are not errors: the decoder goes
// on as it would for any caller of the library.
void OnMessage(j_common_ptr, int) {}

// What the decoder fills in; it lives outside the frame that calls setjmp.
struct DecodeJob {
    const uint8_t* data = nullptr;
    unsigned long size = 0;
    QImage image;
    char message[JMSG_LENGTH_MAX] = {};
    bool tooLarge = false;
};

// Only plain C objects live in this frame, so the jump back skips no destructor.
bool Decode(DecodeJob& job) {
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    cinfo.err = jpeg_std_error(&err.base);
    err.base.error_exit = OnError;
    err.base.emit_message = OnMessage;
    err.message[0] = 0;
    if (setjmp(err.jump)) {
        std::memcpy(job.message, err.message, sizeof(job.message));
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    cinfo.mem->max_memory_to_use = kMaxDecoderMemory;
    jpeg_mem_src(&cinfo, job.data, job.size);
    jpeg_read_header(&cinfo, TRUE);
    // B, G, R, 0xFF in memory: the rows of a Format_RGB32 image on a
    // little-endian machine, written by the decoder in place.
    cinfo.out_color_space = JCS_EXT_BGRA;
    if (int64_t(cinfo.image_width) * cinfo.image_height > kMaxPixels) {
        job.tooLarge = true;
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_start_decompress(&cinfo);
    const int w = static_cast<int>(cinfo.output_width), h = static_cast<int>(cinfo.output_height);
    if (cinfo.output_components != 4) ERREXIT(&cinfo, JERR_CONVERSION_NOTIMPL);
    job.image = QImage(w, h, QImage::Format_RGB32);
    if (job.image.isNull()) ERREXIT1(&cinfo, JERR_OUT_OF_MEMORY, 0);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW rows[1] = {job.image.scanLine(static_cast<int>(cinfo.output_scanline))};
        if (jpeg_read_scanlines(&cinfo, rows, 1) != 1) break;
    }
    for (int y = static_cast<int>(cinfo.output_scanline); y < h; ++y)
        std::fill_n(reinterpret_cast<uint32_t*>(job.image.scanLine(y)), w, 0xFF000000u);
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

}  // namespace

TJPEGImage::TJPEGImage() : store_(std::make_unique<TImageStore>()) {}
TJPEGImage::~TJPEGImage() = default;

int TJPEGImage::Width() const { return store_->image.width(); }
int TJPEGImage::Height() const { return store_->image.height(); }
bool TJPEGImage::Empty() const { return store_->image.isNull(); }

void TJPEGImage::LoadFromStream(TStream& stream) {
    const int64_t pos = stream.Position();
    const int64_t size = stream.Size();
    if (pos < 0 || size - pos <= 0) throw EInvalidGraphic("JPEG error: no data");
    if (size - pos > INT32_MAX) throw EInvalidGraphic("JPEG data too large");
    // A stream in memory is decoded where it lies; any other is read first.
    std::vector<uint8_t> data;
    int64_t memorySize = 0;
    const uint8_t* memory = StreamMemory(stream, memorySize);
    DecodeJob job;
    if (memory && memorySize == size) {
        job.data = memory + pos;
        stream.Seek(size, soFromBeginning);
    } else {
        data.resize(static_cast<size_t>(size - pos));
        stream.ReadBuffer(data.data(), static_cast<int32_t>(data.size()));
        job.data = data.data();
    }
    job.size = static_cast<unsigned long>(size - pos);
    if (!Decode(job)) {
        if (job.tooLarge) throw EInvalidGraphic("JPEG image too large");
        throw EInvalidGraphic(String("JPEG error: ") + job.message);
    }
    store_->image = std::move(job.image);
}
