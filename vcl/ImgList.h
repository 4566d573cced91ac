// Image lists: equally sized images with transparency.
#pragma once

#include <memory>
#include <vector>

#include "vcl/Controls.h"

class TImageList : public TComponent {
public:
    explicit TImageList(TComponent* AOwner);
    ~TImageList() override;

    int Width() const { return width_; }
    int Height() const { return height_; }
    // Clears the list.
    void SetWidth(int w);
    void SetHeight(int h);

    // mask: white (non-black) pixels are transparent; null = fully opaque.
    // Parts outside Width x Height are cut off. Returns the index.
    int Add(TBitmap* image, TBitmap* mask);
    // Pixels of the transparent colour are transparent.
    int AddMasked(TBitmap* image, TColor transparentColor);
    int Count() const { return static_cast<int>(images_.size()); }
    void Clear();
    void Delete(int index);

    // Draws image index at x, y; a disabled image is drawn greyed. An index
    // out of range draws nothing.
    void Draw(TCanvas* canvas, int x, int y, int index, bool enabled = true) const;

private:
    friend struct TImageStore;
    int width_ = 16;
    int height_ = 16;
    std::vector<std::unique_ptr<TImageStore>> images_;  // ARGB32 pictures
};
