#include "controls/led/ledlabel.h"

TLEDLabel::TLEDLabel(QWidget* parent)
    : TLEDGadget(parent)
{
}
