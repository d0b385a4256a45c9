#include "controls/button/iebutton.h"

#include "platform/frame3d.h"

#include <QApplication>
#include <QCursor>
#include <QEnterEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPen>
#include <QPointer>
#include <QTimer>
#include <QVariant>

namespace {

// A filled rectangle with a one-pixel outline covering columns x1 to x2 - 1 and rows
// y1 to y2 - 1: the brush fills the inside, the outline takes the pen colour.
void rectangle(QPainter& canvas, int x1, int y1, int x2, int y2, const QColor& brush,
               const QColor& pen)
{
    const QRect area(QPoint(x1, y1), QPoint(x2 - 1, y2 - 1));
    if (area.isEmpty())
        return;
    canvas.fillRect(area, pen);
    canvas.fillRect(area.adjusted(1, 1, -1, -1), brush);
}

} // namespace

TIEButton::TIEButton(QWidget* parent)
    : QWidget(parent)
{
    // Every paint covers the whole button, so nothing under it needs painting first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::TabFocus);

    setBorderWidth(1);
    setButtonLayout(blCaptionCenter);
    m_glyph = QImage();
    m_mouseInside = false;
    resize(width(), 25);
    setMargin(5);
    m_numGlyphs = 2;
    resize(25, height());
}

TIEButton::~TIEButton() = default;

void TIEButton::invalidate()
{
    m_lookPending = true;
    update();
}

void TIEButton::setBorderWidth(int value)
{
    if (value < 1 || value > 10 || value == m_borderWidth)
        return;
    m_borderWidth = value;
    setMargin(value + 2);
    invalidate();
}

void TIEButton::setButtonLayout(TButtonLayout value)
{
    if (value < blCaptionCenter || value > blCaptionBottom || value == m_buttonLayout)
        return;
    m_buttonLayout = value;
    invalidate();
}

void TIEButton::setButtonLayout(int value)
{
    setButtonLayout(static_cast<TButtonLayout>(value));
}

void TIEButton::setCaption(const QString& value)
{
    if (value != m_caption)
        m_caption = value;
    invalidate();
}

void TIEButton::setGlyph(const QImage& value)
{
    // The copy is detached at once so the caller may change its picture afterwards.
    m_glyph = value.copy();
}

void TIEButton::setGlyph(const QPixmap& value)
{
    setGlyph(value.toImage());
}

void TIEButton::setMargin(int value)
{
    if (value <= m_borderWidth + 1 || value == m_margin)
        return;
    m_margin = value;
    invalidate();
}

void TIEButton::setNumGlyphs(int value)
{
    if (value < 1 || value > 3 || value == m_numGlyphs)
        return;
    m_numGlyphs = value;
    invalidate();
}

void TIEButton::setTransparentColor(Colour value)
{
    if (value == m_transparentColor)
        return;
    m_transparentColor = value;
    invalidate();
}

Colour TIEButton::Color() const
{
    if (!m_parentColor)
        return m_color;
    const QWidget* parent = parentWidget();
    if (!parent)
        return clWindow;
    const QVariant own = parent->property("Color");
    if (own.isValid() && own.canConvert<int>())
        return own.toInt();
    return fromQColor(parent->palette().color(QPalette::Window));
}

void TIEButton::setColor(Colour value)
{
    const bool changed = m_parentColor || value != m_color;
    m_color = value;
    m_parentColor = false;
    if (changed)
        invalidate();
}

void TIEButton::setShowHint(bool value)
{
    m_showHint = value;
    setToolTip(m_showHint ? m_hint : QString());
}

void TIEButton::setHint(const QString& value)
{
    m_hint = value;
    setToolTip(m_showHint ? m_hint : QString());
}

void TIEButton::setDown(bool value)
{
    if (value == m_down)
        return;
    m_down = value;
    invalidate();
}

// ---- painting -------------------------------------------------------------------------

void TIEButton::drawFrame(QPainter& canvas, FrameKind kind)
{
    // A latched button stays sunk under the pointer and away from it.
    if (m_down && isEnabled())
        kind = FrameKind::Sunken;
    switch (kind) {
    case FrameKind::Raised:
        Frame3D(canvas, m_frameRect, clBtnHighlight, clBtnShadow, m_borderWidth);
        break;
    case FrameKind::Sunken:
        Frame3D(canvas, m_frameRect, clBtnShadow, clBtnHighlight, m_borderWidth);
        break;
    case FrameKind::Flat:
        Frame3D(canvas, m_frameRect, Color(), Color(), m_borderWidth);
        break;
    }
}

void TIEButton::paintLook()
{
    if (m_surface.size() != size())
        m_surface = QImage(size(), QImage::Format_RGB32);
    m_lookPending = false;
    if (m_surface.isNull())
        return;

    QPainter canvas(&m_surface);
    const QColor face = toQColor(Color());

    m_frameRect = rect();
    canvas.setBrush(face);
    rectangle(canvas, 0, 0, width(), height(), face, toQColor(clBtnFace));
    const bool latched = m_down && isEnabled();
    if (latched)
        canvas.fillRect(rect().adjusted(m_borderWidth, m_borderWidth, -m_borderWidth, -m_borderWidth),
                        QBrush(toQColor(clBtnHighlight), Qt::Dense4Pattern));

    // Images are cut with integer division; an empty strip gives zero-sized images.
    const int w = m_glyph.width() / m_numGlyphs;
    const int h = m_glyph.height();

    int x = 0;
    int y = 0;
    switch (m_buttonLayout) {
    case blCaptionCenter:
        x = (width() - w) / 2;
        y = (height() - h) / 2;
        break;
    case blCaptionLeft:
        x = width() - w - m_margin;
        y = (height() - h) / 2;
        break;
    case blCaptionRight:
        x = m_margin;
        y = (height() - h) / 2;
        break;
    case blCaptionTop:
        x = (width() - w) / 2;
        y = height() - h - m_margin;
        break;
    case blCaptionBottom:
        x = (width() - w) / 2;
        y = m_margin;
        break;
    }
    const int shift = latched ? 1 : 0;
    const QRect dest(x + shift, y + shift, w, h);

    QRect source;
    if (isEnabled() && m_mouseInside) {
        source = QRect(0, 0, w, h);
        drawFrame(canvas, FrameKind::Raised);
    } else if (isEnabled()) {
        // The resting image is taken from the strip's right edge, so a strip whose width
        // does not divide evenly shows its last w columns.
        source = QRect(m_glyph.width() - w, 0, w, h);
        drawFrame(canvas, FrameKind::Flat);
    } else if (m_numGlyphs > 1) {
        source = QRect(w, 0, w, h);
    } else {
        source = QRect(0, 0, w, h);
    }

    canvas.setBrush(face);
    BrushCopy(canvas, dest, m_glyph, source, m_transparentColor);
    drawCaption(canvas);
    if (showsFocus()) {
        // A dotted rectangle a pixel inside the frame, each dot the inverse of what lies
        // under it, so that it shows on the face and on a picture that fills the button.
        const int inset = m_borderWidth + 1;
        const QRect ring = rect().adjusted(inset, inset, -inset - 1, -inset - 1);
        if (ring.width() > 0 && ring.height() > 0) {
            canvas.setBrush(Qt::NoBrush);
            canvas.setPen(QPen(Qt::white, 1, Qt::DotLine));
            canvas.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
            canvas.drawRect(ring);
            canvas.setCompositionMode(QPainter::CompositionMode_SourceOver);
        }
    }
}

void TIEButton::drawCaption(QPainter& canvas)
{
    // Plain, unsmoothed glyphs keep the engraved copies of a disabled caption crisp.
    QFont captionFont = font();
    captionFont.setStyleStrategy(QFont::NoAntialias);
    canvas.setFont(captionFont);
    canvas.setBrush(Qt::NoBrush);

    const QFontMetrics metrics(captionFont);
    const int tw = metrics.horizontalAdvance(m_caption);
    const int th = metrics.height();

    int x = 0;
    int y = 0;
    switch (m_buttonLayout) {
    case blCaptionCenter:
        x = (width() - tw) / 2;
        y = (height() - th) / 2;
        break;
    case blCaptionLeft:
        x = m_margin;
        y = (height() - th) / 2;
        break;
    case blCaptionRight:
        x = width() - tw - m_margin;
        y = (height() - th) / 2;
        break;
    case blCaptionTop:
        x = (width() - tw) / 2;
        y = m_margin;
        break;
    case blCaptionBottom:
        x = (width() - tw) / 2;
        y = height() - th - m_margin;
        break;
    }

    if (m_caption.isEmpty())
        return;

    // The text's top-left corner is (x, y); a latched button's sits a pixel down and right.
    if (m_down && isEnabled()) {
        ++x;
        ++y;
    }
    const int baseline = metrics.ascent();
    if (isEnabled()) {
        canvas.setPen(palette().color(QPalette::Active, QPalette::WindowText));
        canvas.drawText(QPoint(x, y + baseline), m_caption);
    } else {
        canvas.setPen(toQColor(clWhite));
        canvas.drawText(QPoint(x + 1, y + 1 + baseline), m_caption);
        canvas.setPen(toQColor(clGrayText));
        canvas.drawText(QPoint(x, y + baseline), m_caption);
    }
}

void TIEButton::paintEvent(QPaintEvent*)
{
    if (!m_showSurfaceOnly || m_surface.size() != size())
        paintLook();
    QPainter screen(this);
    screen.drawImage(0, 0, m_surface);
}

void TIEButton::drawFrameAtOnce(FrameKind kind)
{
    if (m_surface.size() != size())
        paintLook();
    if (m_surface.isNull())
        return;
    {
        QPainter canvas(&m_surface);
        m_frameRect = rect();
        drawFrame(canvas, kind);
    }
    // A synchronous repaint puts the frame on screen now; the paint only copies the
    // surface so the picture stays as it was.
    m_showSurfaceOnly = true;
    repaint();
    m_showSurfaceOnly = false;
    // A full repaint that was already due went out with the copy above; ask for it again
    // so the look still follows, as it would have without the frame.
    if (m_lookPending)
        update();
}

void TIEButton::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_lookPending = true;
}

void TIEButton::changeEvent(QEvent* event)
{
    switch (event->type()) {
    case QEvent::EnabledChange:
    case QEvent::PaletteChange:
    case QEvent::FontChange:
    case QEvent::ParentChange:
        invalidate();
        break;
    default:
        break;
    }
    QWidget::changeEvent(event);
}

// ---- pointer and mouse ----------------------------------------------------------------

bool TIEButton::pointerOver() const
{
    return rect().contains(mapFromGlobal(QCursor::pos()));
}

bool TIEButton::windowBlocked() const
{
    const QWidget* modal = QApplication::activeModalWidget();
    return modal && modal != window() && !modal->isAncestorOf(this);
}

bool TIEButton::event(QEvent* event)
{
    if (event->type() == QEvent::WindowUnblocked && m_leaveDeferred) {
        m_leaveDeferred = false;
        if (!pointerOver())
            mouseLeft();
    }
    return QWidget::event(event);
}

void TIEButton::mouseEntered()
{
    m_leaveDeferred = false;
    if (m_mouseInside)
        return;
    m_mouseInside = true;
    if (isEnabled()) {
        drawFrameAtOnce(FrameKind::Raised);
        invalidate();
    }
}

void TIEButton::mouseLeft()
{
    m_leaveDeferred = false;
    if (!m_mouseInside)
        return;
    m_mouseInside = false;
    if (isEnabled()) {
        drawFrameAtOnce(FrameKind::Flat);
        invalidate();
    }
}

void TIEButton::enterEvent(QEnterEvent* event)
{
    mouseEntered();
    QWidget::enterEvent(event);
}

void TIEButton::leaveEvent(QEvent* event)
{
    // Showing a modal window makes the windows it blocks "leave" although the pointer has
    // not moved. While the pointer is still over the button the leave waits one turn of
    // the event loop: if by then a modal window blocks ours, the button stays entered
    // until the block ends; otherwise the leave goes through.
    if (m_mouseInside && pointerOver()) {
        m_leaveDeferred = true;
        QTimer::singleShot(0, this, [this] {
            if (m_leaveDeferred && !windowBlocked())
                mouseLeft();
        });
    } else {
        mouseLeft();
    }
    QWidget::leaveEvent(event);
}

void TIEButton::mouseMoveEvent(QMouseEvent* event)
{
    // While a button is held the mouse stays grabbed by this button and the pointer's
    // crossings of its edge arrive only as moves.
    if (rect().contains(event->position().toPoint()))
        mouseEntered();
    else
        mouseLeft();
    event->accept();
}

void TIEButton::mouseDown()
{
    drawFrameAtOnce(FrameKind::Sunken);
}

void TIEButton::mousePressEvent(QMouseEvent* event)
{
    // Accepted for every button so that the release comes back to this button.
    event->accept();
    if (event->button() == Qt::LeftButton)
        m_clickArmed = true;
    mouseDown();
}

void TIEButton::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The second press of a double click sinks the frame but its release is no click.
    event->accept();
    m_clickArmed = false;
    mouseDown();
}

void TIEButton::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    if (event->button() == Qt::LeftButton) {
        const bool click = m_clickArmed && rect().contains(event->position().toPoint());
        m_clickArmed = false;
        if (click) {
            // The handler may close the window or delete the button.
            const QPointer<TIEButton> alive(this);
            emit clicked();
            if (!alive)
                return;
        }
    }
    if (m_leaveDeferred) {
        m_leaveDeferred = false;
        if (!pointerOver())
            mouseLeft();
    }
    if (isEnabled())
        drawFrameAtOnce(m_mouseInside ? FrameKind::Raised : FrameKind::Flat);
}

// ---- keyboard --------------------------------------------------------------------------

void TIEButton::focusInEvent(QFocusEvent* event)
{
    switch (event->reason()) {
    case Qt::TabFocusReason:
    case Qt::BacktabFocusReason:
        m_focusShown = true;
        break;
    case Qt::ActiveWindowFocusReason:
    case Qt::PopupFocusReason:
        break;  // the focus comes back as it was before
    default:
        m_focusShown = false;
        break;
    }
    // Repainted only for a ring to draw, not through QWidget's handler, which repaints in
    // every case: a full repaint would also take away a frame drawn at once (a button held
    // down while its handler's dialog takes the focus).
    if (m_focusShown)
        invalidate();
    event->accept();
}

void TIEButton::focusOutEvent(QFocusEvent* event)
{
    const bool wasShown = m_focusShown;
    // Another window or a menu takes the keys for a while; a ring stays for their return.
    if (event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason)
        m_focusShown = false;
    if (wasShown)
        invalidate();
    event->accept();
}

void TIEButton::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space)
        && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier && !event->isAutoRepeat()) {
        event->accept();
        if (!isEnabled())
            return;
        // The handler may close the window or delete the button.
        const QPointer<TIEButton> alive(this);
        emit clicked();
        if (alive)
            invalidate();
        return;
    }
    QWidget::keyPressEvent(event);
}
