#pragma once

#include <QDialog>

// The about box: icon, product name and version, where to find the latest version.
class TAboutBox : public QDialog {
    Q_OBJECT

public:
    explicit TAboutBox(QWidget* parent = nullptr);
};

extern TAboutBox* AboutBox;
