// A header of the class library that includes without the folder: a header
// beside it and the player's Window.h (found through the include path). The
// layer check must name both.
#pragma once

#include "Public.h"
#include "Window.h"
