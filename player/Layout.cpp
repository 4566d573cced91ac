// The picture's place in the main window and the window's size for a movie,
// shared by section opening, the full-screen toggle and the resize handler.
#include "player/Layout.h"

#include "player/PlayForm.h"

namespace {

// A window is sized to the movie only when the screen exceeds it by these.
constexpr int kSpareWidth = 5;
constexpr int kSpareHeight = 20;
constexpr int kFallbackClientWidth = 600;
constexpr int kFallbackClientHeight = 400;

// One axis: centred when the movie fits (true), else at 0 with the area's
// extent (false: clipped).
bool PlaceAxis(int area, int movie, int& start, int& extent) {
    if (area >= movie) {
        start = (area - movie) / 2;
        extent = movie;
        return true;
    }
    start = 0;
    extent = area;
    return false;
}

}  // namespace

PictureLayout LayOutPicture(int areaWidth, int areaHeight, int movieWidth, int movieHeight,
                            bool autoFit) {
    PictureLayout p;
    const bool fitsAcross = PlaceAxis(areaWidth, movieWidth, p.left, p.width);
    const bool fitsDown = PlaceAxis(areaHeight, movieHeight, p.top, p.height);
    p.fit = autoFit && !(fitsAcross && fitsDown);
    return p;
}

ClientSize ClientSizeForMovie(int screenWidth, int screenHeight, int movieWidth, int movieHeight) {
    if (screenWidth > movieWidth + kSpareWidth && screenHeight > movieHeight + kSpareHeight)
        return {movieWidth, movieHeight};
    return {kFallbackClientWidth, kFallbackClientHeight};
}

void TPlayForm::PlacePicture(int areaWidth, int areaHeight) {
    const PictureLayout p =
        LayOutPicture(areaWidth, areaHeight, FMovieWidth, FMovieHeight, IsOn(FSettings.autoFit));
    Image1->SetBounds(p.left, p.top, p.width, p.height);
    Image1->Bitmap()->SetSize(Image1->Width(), Image1->Height());
    FFitToWindow = p.fit ? 1 : 0;
}

void TPlayForm::SizeClientToMovie() {
    const ClientSize size =
        ClientSizeForMovie(Screen->Width(), Screen->Height(), FMovieWidth, FMovieHeight);
    SetClientWidth(size.width);
    SetClientHeight(size.height);
}
