/*
 * Keeps equally sized ARGB32 pictures cut from bitmaps, each pixel copied opaque or left fully
 * transparent, and paints one onto a bitmap through Qt, greyed when disabled. Add and AddMasked
 * share AddImages and differ only in the test that marks a pixel transparent: a mask bitmap or a
 * key colour. Draw paints through DrawImageListImage and then reports the whole target as changed.
 * Setting the width or height empties the list, because the stored images keep their old size.
 */
#include "vcl/ImgList.h"

#include <QImage>
#include <QPainter>

#include "vcl/WidgetBridge.h"

using namespace vclqt;

TImageList::TImageList(TComponent* AOwner) : TComponent(AOwner) {}

TImageList::~TImageList() = default;

void TImageList::SetWidth(int w) {
    // At least 1, so the division by the width in AddImages never divides by 0.
    width_ = std::max(1, w);
    Clear();
}

void TImageList::SetHeight(int h) {
    height_ = std::max(1, h);
    Clear();
}

void TImageList::Clear() { images_.clear(); }

void TImageList::Delete(int index) {
    // An index out of range is ignored.
    if (index < 0 || index >= Count()) return;
    images_.erase(images_.begin() + index);
}

namespace {

// Cuts a picture into list-sized images (a wide strip gives several).
template <class Transparent>
int AddImages(std::vector<std::unique_ptr<TImageStore>>& images, int w, int h, const TBitmap* image,
              Transparent transparent) {
    if (!image || image->Empty()) throw Exception("Invalid image size");
    int first = static_cast<int>(images.size());
    // A 40-pixel strip with a width of 16 gives 2 images, and the last 8 columns are dropped. A
    // picture narrower than the width still gives one image, padded with transparent pixels.
    int parts = std::max(1, image->Width() / w);
    for (int part = 0; part < parts; ++part) {
        auto store = std::make_unique<TImageStore>();
        QImage* img = &store->image;
        *img = QImage(w, h, QImage::Format_ARGB32);
        // Pixels start as 0, fully transparent, so anything not copied below stays see-through.
        img->fill(0);
        for (int y = 0; y < h && y < image->Height(); ++y) {
            for (int x = 0; x < w; ++x) {
                int sx = part * w + x;
                if (sx >= image->Width()) break;
                TColor c = image->Pixel(sx, y);
                if (transparent(sx, y, c)) continue;
                img->setPixel(x, y, ColorToQRgb(c));
            }
        }
        images.push_back(std::move(store));
    }
    return first;
}

}  // namespace

int TImageList::Add(TBitmap* image, TBitmap* mask) {
    return AddImages(images_, width_, height_, image, [mask](int x, int y, TColor) {
        if (!mask || x >= mask->Width() || y >= mask->Height()) return false;
        // A non-black mask pixel makes the pixel transparent. Where the mask is smaller than the
        // image, pixels stay opaque.
        return (ColorToRGB(mask->Pixel(x, y)) & 0xFFFFFF) != 0;
    });
}

int TImageList::AddMasked(TBitmap* image, TColor transparentColor) {
    // Only RGB is compared, so a system colour key matches pixels of its fixed RGB value.
    TColor key = ColorToRGB(transparentColor) & 0xFFFFFF;
    return AddImages(images_, width_, height_, image,
                     [key](int, int, TColor c) { return (ColorToRGB(c) & 0xFFFFFF) == key; });
}

void DrawImageListImage(QPainter& painter, const TImageList& list, int x, int y, int index,
                        bool enabled) {
    const QImage* img = QtImage(list, index);
    if (!img) return;
    if (enabled) {
        painter.drawImage(x, y, *img);
        return;
    }
    // Greyed: the shape in highlight one pixel down-right, then in shadow.
    QImage shape(img->size(), QImage::Format_ARGB32);
    QImage shade(img->size(), QImage::Format_ARGB32);
    shape.fill(0);
    shade.fill(0);
    for (int yy = 0; yy < img->height(); ++yy) {
        for (int xx = 0; xx < img->width(); ++xx) {
            QRgb p = img->pixel(xx, yy);
            if (qAlpha(p) == 0) continue;
            // Only pixels with a grey level below 192 form the greyed shape; light pixels
            // disappear with the transparent ones.
            bool dark = qGray(p) < 192;
            if (!dark) continue;
            shape.setPixel(xx, yy, ColorToQRgb(clBtnHighlight));
            shade.setPixel(xx, yy, ColorToQRgb(clBtnShadow));
        }
    }
    // Highlight goes first and shadow is painted over it, so only the highlight's lower-right edge
    // shows.
    painter.drawImage(x + 1, y + 1, shape);
    painter.drawImage(x, y, shade);
}

void TImageList::Draw(TCanvas* canvas, int x, int y, int index, bool enabled) const {
    if (!canvas || !canvas->Bitmap() || !QtImage(*this, index)) return;
    TBitmap* target = canvas->Bitmap();
    if (target->Empty()) return;
    {
        // The block ends the painter before Changed is called.
        QPainter p(&QtImage(*target));
        DrawImageListImage(p, *this, x, y, index, enabled);
    }
    canvas->Changed();
}
