#pragma once

#include "controls/led/ledgadget.h"

// The LED control that windows place: a TLEDGadget that also publishes its caption and the
// size of its grid, so that a window layout can set them.
class TLEDLabel : public TLEDGadget
{
    Q_OBJECT
    Q_PROPERTY(QString Caption READ Caption WRITE setCaption)
    Q_PROPERTY(int Columns READ Columns WRITE setColumns)
    Q_PROPERTY(int Rows READ Rows WRITE setRows)

public:
    explicit TLEDLabel(QWidget* parent = nullptr);
};
