#pragma once

#include <QDialog>
#include <QPushButton>

#include <memory>

class QAction;
class QFrame;
class QLabel;
class QShowEvent;

namespace Ui {
class TAboutBox;
}

// A push button with a picture: the picture Margin pixels from the left edge, the caption
// centred in the room right of it. The picture is a strip of two images of equal width,
// the normal one and the greyed one shown while the button is disabled; pixels of the
// strip's bottom-left colour are transparent.
class TBitBtn : public QPushButton {
    Q_OBJECT

public:
    explicit TBitBtn(QWidget* parent = nullptr);

    void setGlyph(const QImage& strip);
    int Margin = 2;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap m_normal;
    QPixmap m_disabled;
};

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
