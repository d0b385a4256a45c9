#pragma once

#include <QImage>
#include <QPixmap>
#include <QPushButton>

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
