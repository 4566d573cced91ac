// The layer's Qt access header may include Qt: the layer check passes it.
#pragma once

#include <QImage>
