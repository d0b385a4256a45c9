/*
 * Cuts a two-picture strip into masked pixmaps once, when it is set, so that painting only picks
 * one by the enabled state and lays it and the caption over the style's bare button.
 */
#include "controls/button/bitbtn.h"

#include <QBitmap>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>

namespace {

QPixmap transparentWhereBottomLeft(const QImage& image)
{
    QPixmap pixmap = QPixmap::fromImage(image);
    // A null image has no bottom-left pixel to read; each half is keyed by its own.
    if (!image.isNull())
        pixmap.setMask(QBitmap::fromImage(image.createMaskFromColor(image.pixel(0, image.height() - 1))));
    return pixmap;
}

} // namespace

TBitBtn::TBitBtn(QWidget* parent) : QPushButton(parent) {}

void TBitBtn::setGlyph(const QImage& strip)
{
    // Integer division: a 33-pixel strip gives two 16-pixel halves and drops its last column.
    const int width = strip.width() / 2;
    m_normal = transparentWhereBottomLeft(strip.copy(0, 0, width, strip.height()));
    m_disabled = transparentWhereBottomLeft(strip.copy(width, 0, width, strip.height()));
    update();
}

void TBitBtn::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // Without this the style would draw the caption too, under the one below.
    option.text.clear();
    option.icon = QIcon();
    style()->drawControl(QStyle::CE_PushButton, &option, &painter, this);

    const QPixmap& glyph = isEnabled() ? m_normal : m_disabled;
    const int shift = isDown() ? 1 : 0;
    int textLeft = 0;
    if (!glyph.isNull()) {
        const int top = (height() - glyph.height()) / 2;
        painter.drawPixmap(Margin + shift, top + shift, glyph);
        textLeft = Margin + glyph.width();
    }
    // With Margin 2, a 16-pixel glyph and width 100, the caption centres in 82 pixels from x 18.
    const QRect textRoom(textLeft + shift, shift, width() - textLeft, height());
    style()->drawItemText(&painter, textRoom, Qt::AlignCenter | Qt::TextShowMnemonic, palette(),
                          isEnabled(), text(), QPalette::ButtonText);
}
