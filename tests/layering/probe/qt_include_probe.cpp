// Built only by the layering tests, and expected not to compile: a source
// that links what the player links cannot see Qt's headers.
#include <QImage>

int QtIncludeProbe() { return QImage().width(); }
