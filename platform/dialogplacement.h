#pragma once

class QWidget;

// Centres a window (its frame included) on the screen of its parent, or on the primary
// screen when it has none.
void centreOnScreen(QWidget* window);

// Whether the window system tells a program where its windows are and lets it put them
// there. Wayland does neither: a window's place reads 0,0 there and a move is ignored, so a
// place read there is no place to keep.
bool windowPlacesKnown();
