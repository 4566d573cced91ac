// TJPEGImage: JPEG files decoded by libjpeg-turbo at full size with the
// library's default decoding settings.
#include <QImage>

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

#include "vcl/Graphics.h"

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
    std::vector<uint8_t> row;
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
    cinfo.out_color_space = JCS_RGB;
    if (int64_t(cinfo.image_width) * cinfo.image_height > kMaxPixels) {
        job.tooLarge = true;
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_start_decompress(&cinfo);
    const int w = static_cast<int>(cinfo.output_width), h = static_cast<int>(cinfo.output_height);
    if (cinfo.output_components != 3) ERREXIT(&cinfo, JERR_CONVERSION_NOTIMPL);
    job.image = QImage(w, h, QImage::Format_RGB32);
    if (job.image.isNull()) ERREXIT1(&cinfo, JERR_OUT_OF_MEMORY, 0);
    job.row.resize(size_t(w) * 3);
    JSAMPROW rows[1] = {job.row.data()};
    while (cinfo.output_scanline < cinfo.output_height) {
        int y = static_cast<int>(cinfo.output_scanline);
        if (jpeg_read_scanlines(&cinfo, rows, 1) != 1) break;
        auto* dst = reinterpret_cast<uint32_t*>(job.image.scanLine(y));
        const uint8_t* src = job.row.data();
        for (int x = 0; x < w; ++x, src += 3)
            dst[x] = 0xFF000000u | (uint32_t(src[0]) << 16) | (uint32_t(src[1]) << 8) | src[2];
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

}  // namespace

TJPEGImage::TJPEGImage() : image_(std::make_unique<QImage>()) {}
TJPEGImage::~TJPEGImage() = default;

int TJPEGImage::Width() const { return image_->width(); }
int TJPEGImage::Height() const { return image_->height(); }
bool TJPEGImage::Empty() const { return image_->isNull(); }
const QImage& TJPEGImage::Image() const { return *image_; }

void TJPEGImage::LoadFromStream(TStream& stream) {
    const int64_t pos = stream.Position();
    const int64_t size = stream.Size();
    if (pos < 0 || size - pos <= 0) throw EInvalidGraphic("JPEG error: no data");
    if (size - pos > INT32_MAX) throw EInvalidGraphic("JPEG data too large");
    std::vector<uint8_t> data(static_cast<size_t>(size - pos));
    stream.ReadBuffer(data.data(), static_cast<int32_t>(data.size()));
    DecodeJob job;
    job.data = data.data();
    job.size = static_cast<unsigned long>(data.size());
    if (!Decode(job)) {
        if (job.tooLarge) throw EInvalidGraphic("JPEG image too large");
        throw EInvalidGraphic(String("JPEG error: ") + job.message);
    }
    *image_ = std::move(job.image);
}
