// A public header of the class library that names a Qt class: the layer
// check must name it.
#pragma once

class QImage;

QImage& PictureOf(int handle);
