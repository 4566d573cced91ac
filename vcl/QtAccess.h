// Layer-internal: the Qt objects behind the class library's own (pictures,
// widgets, events, fonts, colours). The class library's bridge code includes
// it, and tests that look at pixels or widgets with Qt's help; the programs'
// code (player/, patch/) never does, and cannot: Qt's headers reach nothing
// outside vcl/ and platform/.
#pragma once

#include <QFont>
#include <QImage>

#include <cstdint>

#include "vcl/Controls.h"
#include "vcl/Graphics.h"
#include "vcl/ImgList.h"

class QEvent;
class QPainter;
class QWidget;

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

// The link between a control and its widget: every widget a control owns is
// one (vcl/WidgetBridge.h's Bridge), and hands its events to `control`.
class TWidget {
public:
    virtual ~TWidget() = default;
    TControl* control = nullptr;
    QWidget* qt = nullptr;  // the widget itself
};

// An event a control's widget delivers to the control.
class TWidgetEvent {
public:
    explicit TWidgetEvent(QEvent* e) : qt(e) {}
    QEvent* const qt;
};

// The widget behind a control; null before it has one.
inline QWidget* QtWidget(const TControl* control) {
    const TWidget* link = control ? control->Widget() : nullptr;
    return link ? link->qt : nullptr;
}

// The Windows virtual-key code of a Qt key (0 when it has none).
int QtKeyToVirtualKey(int qtKey);
