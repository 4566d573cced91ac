// A source of the programs that includes Qt: the layering tests expect it not
// to compile with what the player links, and the layer check to name it.
#include <QImage>

int QtIncludeProbe() { return QImage().width(); }
