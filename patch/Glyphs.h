// The pictures of the window's two toolbar buttons, painted in code.
#pragma once

#include "vcl/Graphics.h"

// Every glyph has a magenta background, its transparent colour.
constexpr TColor GlyphTransparentColor = clFuchsia;

// A green tick, 16 x 16.
void PaintTickGlyph(TBitmap& glyph);
// An open door with an arrow pointing left, 21 x 16.
void PaintExitGlyph(TBitmap& glyph);
// The grey form of a glyph, for its button's disabled state.
void PaintDisabledGlyph(const TBitmap& glyph, TBitmap& disabled);
