// Layer-internal: the Qt side of the graphics classes. The class library's
// own sources include it, and tests that compare pixels with Qt's help; the
// programs' code (player/, patch/) never does, and cannot: Qt's headers reach
// nothing outside vcl/ and platform/.
#pragma once

#include <QFont>
#include <QImage>

#include <cstdint>

#include "vcl/Graphics.h"
#include "vcl/ImgList.h"

class QPainter;

// The Qt picture behind a bitmap or JPEG image (Format_RGB32, or null while
// the image is empty) or behind an image of an image list (Format_ARGB32).
struct TImageStore {
    QImage image;

    static QImage& Of(TBitmap& bitmap) { return bitmap.store_->image; }
    static const QImage& Of(const TBitmap& bitmap) { return bitmap.store_->image; }
    static const QImage& Of(const TJPEGImage& jpeg) { return jpeg.store_->image; }
    static QImage& Of(TJPEGImage& jpeg) { return jpeg.store_->image; }
    static std::vector<std::unique_ptr<TImageStore>>& Of(TImageList& list) { return list.images_; }
    static const std::vector<std::unique_ptr<TImageStore>>& Of(const TImageList& list) {
        return list.images_;
    }
};

inline QImage& QtImage(TBitmap& bitmap) { return TImageStore::Of(bitmap); }
inline const QImage& QtImage(const TBitmap& bitmap) { return TImageStore::Of(bitmap); }
inline const QImage& QtImage(const TJPEGImage& jpeg) { return TImageStore::Of(jpeg); }
// Image `index` of the list; null for an index out of range.
inline const QImage* QtImage(const TImageList& list, int index) {
    const auto& images = TImageStore::Of(list);
    if (index < 0 || index >= static_cast<int>(images.size())) return nullptr;
    return &images[static_cast<size_t>(index)]->image;
}
// Draws image `index` of the list onto a painter, greyed when disabled; an
// index out of range draws nothing.
void DrawImageListImage(QPainter& painter, const TImageList& list, int x, int y, int index,
                        bool enabled = true);

// 0xFFRRGGBB, Qt's QRgb, of any colour (system colours included), and back.
uint32_t ColorToQRgb(TColor color);
TColor QRgbToColor(uint32_t rgb);

// The Qt font that draws a TFont: "宋体" and "SimSun" become the installed CJK
// font, "MS Sans Serif" the installed sans-serif font; no antialiasing.
QFont FontToQFont(const TFont& font);
