#pragma once

#include "controls/led/ledgadget.h"

// The LED control that windows place: a TLEDGadget that also publishes its caption, the
// size of its grid and whether a long caption scrolls, so that a window layout can set them.
class TLEDLabel : public TLEDGadget
{
    Q_OBJECT
    Q_PROPERTY(QString Caption READ Caption WRITE setCaption)
    Q_PROPERTY(int Columns READ Columns WRITE setColumns)
    Q_PROPERTY(int Rows READ Rows WRITE setRows)
    Q_PROPERTY(bool Scrolling READ Scrolling WRITE setScrolling)

public:
    explicit TLEDLabel(QWidget* parent = nullptr);
};
