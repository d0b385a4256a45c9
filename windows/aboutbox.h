#pragma once

#include "controls/button/bitbtn.h"

#include <QDialog>

#include <memory>

class QAction;
class QFrame;
class QLabel;
class QShowEvent;

namespace Ui {
class TAboutBox;
}

// The about box: icon, product name and version, where to find the latest version.
// Created once, hidden; shown modally. It closes by OK (click, Enter, Space), Esc and the
// close box, and changes nothing else. GUI thread.
class TAboutBox : public QDialog {
    Q_OBJECT

public:
    explicit TAboutBox(QWidget* parent = nullptr);
    ~TAboutBox() override;

    // Hides the box and ends its modal showing.
    void OKButtonClick();

    QFrame* Panel1;
    QLabel* ProgramIcon;
    QLabel* ProductName;
    QLabel* Label4;
    QLabel* Label5;
    QLabel* Label6;
    TBitBtn* OKButton;
    QAction* End1;

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<Ui::TAboutBox> m_ui;
    bool m_placed = false;
};

extern TAboutBox* AboutBox;
