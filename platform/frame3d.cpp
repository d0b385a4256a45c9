#include "platform/frame3d.h"

#include <QPen>

void Frame3D(QPainter& canvas, QRect& rect, Colour topColour, Colour bottomColour, int width)
{
    const QColor top = toQColor(topColour);
    const QColor bottom = toQColor(bottomColour);
    const int rings = width > 0 ? width : 0;

    // Each ring is drawn with one-pixel fills rather than lines so that no pen cap or
    // antialiasing setting of the caller can move a pixel.
    QRect ring = rect;
    for (int i = 0; i < rings && !ring.isEmpty(); ++i) {
        const int left = ring.left();
        const int topRow = ring.top();
        const int right = ring.right(); // last column
        const int bottomRow = ring.bottom(); // last row
        canvas.fillRect(QRect(QPoint(left, topRow), QPoint(left, bottomRow)), top);
        canvas.fillRect(QRect(QPoint(left, topRow), QPoint(right, topRow)), top);
        canvas.fillRect(QRect(QPoint(right, topRow), QPoint(right, bottomRow)), bottom);
        canvas.fillRect(QRect(QPoint(left, bottomRow), QPoint(right, bottomRow)), bottom);
        ring.adjust(1, 1, -1, -1);
    }
    rect.adjust(rings, rings, -rings, -rings);
    canvas.setPen(QPen(bottom, 1));
}

void BrushCopy(QPainter& canvas, const QRect& dest, const QImage& bitmap, const QRect& source,
               Colour transparentColour)
{
    if (bitmap.isNull() || dest.isEmpty() || source.isEmpty())
        return;

    // Parts of the source outside the bitmap read as black, like an empty bitmap area.
    QImage picture = bitmap.copy(source).convertToFormat(QImage::Format_ARGB32);
    const Colour key = ColorToRGB(transparentColour);
    const QRgb keyRgb = qRgb(key & 0xFF, (key >> 8) & 0xFF, (key >> 16) & 0xFF);
    for (int y = 0; y < picture.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < picture.width(); ++x) {
            if ((line[x] | 0xFF000000u) == keyRgb)
                line[x] = 0;
            else
                line[x] |= 0xFF000000u;
        }
    }

    // The keyed-out pixels let the brush through; both layers stretch the same way.
    QImage composed(picture.size(), QImage::Format_ARGB32_Premultiplied);
    composed.fill(Qt::transparent);
    {
        QPainter layer(&composed);
        layer.fillRect(composed.rect(), canvas.brush());
        layer.drawImage(0, 0, picture);
    }
    canvas.save();
    canvas.setRenderHint(QPainter::SmoothPixmapTransform, false);
    canvas.drawImage(dest, composed);
    canvas.restore();
}
