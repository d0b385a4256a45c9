/*
 * Titles the about dialog; constructing one leaves the global AboutBox pointer unchanged.
 */
#include "player/aboutbox.h"

TAboutBox* AboutBox = nullptr;

TAboutBox::TAboutBox(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("About"));
}
