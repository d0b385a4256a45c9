#pragma once

#include "platform/colour.h"

#include <QImage>
#include <QPainter>
#include <QRect>

// Draws Width rings of a 3-D frame along the inside edge of rect: the left column and the
// top row of each ring in topColour, the right column and the bottom row in bottomColour
// (the top-left corner pixel keeps topColour, the other three corners get bottomColour).
// rect comes back shrunk by width on every side, so callers reset it before each frame.
// The painter is left with a one-pixel pen in bottomColour. GUI thread only.
void Frame3D(QPainter& canvas, QRect& rect, Colour topColour, Colour bottomColour, int width);

// Copies the source rectangle of bitmap into dest, stretching when the sizes differ.
// Pixels whose colour equals transparentColour (a system colour is resolved first) show
// the painter's current brush instead. A null bitmap or an empty rectangle draws nothing.
void BrushCopy(QPainter& canvas, const QRect& dest, const QImage& bitmap, const QRect& source,
               Colour transparentColour);
