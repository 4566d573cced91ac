// The place of the picture surface Image1 in a display area, and the client
// size a window is given for a movie. Plain functions of sizes; TPlayForm's
// PlacePicture and SizeClientToMovie apply them to the window.
#pragma once

struct PictureLayout {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    bool fit = false;  // the picture is stretched to the surface
};

// Along each axis the movie is centred in the area when it fits (integer
// division) and placed at 0 with the area's extent when it does not; a
// picture clipped along either axis is stretched when autoFit is set.
PictureLayout LayOutPicture(int areaWidth, int areaHeight, int movieWidth, int movieHeight,
                            bool autoFit);

struct ClientSize {
    int width = 0;
    int height = 0;
};

// The movie's own size when the screen is wider than the movie by more than
// 5 pixels and taller by more than 20, else 600 x 400.
ClientSize ClientSizeForMovie(int screenWidth, int screenHeight, int movieWidth, int movieHeight);
