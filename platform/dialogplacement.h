#pragma once

class QWidget;

// Centres a window (its frame included) on the screen of its parent, or on the primary
// screen when it has none.
void centreOnScreen(QWidget* window);
