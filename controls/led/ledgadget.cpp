#include "controls/led/ledgadget.h"

#include <QAccessible>
#include <QHash>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "controls/access/accessibility.h"
#include "controls/led/ledfont.h"
#include "controls/led/ledgeometry.h"

namespace {

constexpr int initialWidth = 75;
constexpr int initialHeight = 31;

constexpr std::uint8_t lineFeed = 10;
constexpr std::uint8_t carriageReturn = 13;

constexpr bool isMark(std::uint8_t c)
{
    return c == '.' || c == ',';
}

// Nearest integer, an exact half going to the even neighbour (the processor's default mode).
// factor × coordinate is exact in double, so only true halves are ties.
int scaled(int factor, float coordinate)
{
    return static_cast<int>(std::lrint(static_cast<double>(factor) * static_cast<double>(coordinate)));
}

int clampedExtent(std::int64_t pixels)
{
    return static_cast<int>(std::clamp<std::int64_t>(pixels, 0, QWIDGETSIZE_MAX));
}

} // namespace

TLEDGadget::TLEDGadget(QWidget* parent)
    : QWidget(parent)
{
    // The face covers every pixel of the control, so nothing needs painting beneath it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(initialWidth, initialHeight);
    m_scrollTimer.setInterval(scrollIntervalMs);
    connect(&m_scrollTimer, &QTimer::timeout, this, &TLEDGadget::ScrollStep);
}

void TLEDGadget::setBackColor(int colour)
{
    if (colour == m_backColor)
        return;
    m_backColor = colour;
    m_inkReady = false;
    update();
}

void TLEDGadget::setDrawMode(int mode)
{
    if (mode != dmPolygon && mode != dmLine)
        return;
    setDrawMode(static_cast<TLEDDrawMode>(mode));
}

void TLEDGadget::setDrawMode(TLEDDrawMode mode)
{
    if (mode == m_drawMode || (mode != dmPolygon && mode != dmLine))
        return;
    m_drawMode = mode;
    ApplyLayout(m_rows, m_columns, m_segmentSize);
}

void TLEDGadget::setDrawOnScreen(bool onScreen)
{
    if (onScreen != m_drawOnScreen)
        m_drawOnScreen = onScreen;
    update();  // also when unchanged
}

void TLEDGadget::setUnlitColor(int colour)
{
    if (colour == m_unlitColor)
        return;
    m_unlitColor = colour;
    m_inkReady = false;
    update();
}

void TLEDGadget::setLitColor(int colour)
{
    if (colour == m_litColor)
        return;
    m_litColor = colour;
    m_inkReady = false;
    update();
}

void TLEDGadget::setSegmentSize(int size)
{
    if (size < minSegmentSize || size > maxSegmentSize || size == m_segmentSize)
        return;
    ApplyLayout(m_rows, m_columns, size);
}

void TLEDGadget::setColumns(int columns)
{
    if (columns == m_columns)
        return;
    ApplyLayout(m_rows, columns, m_segmentSize);
}

void TLEDGadget::setRows(int rows)
{
    if (rows == m_rows)
        return;
    ApplyLayout(rows, m_columns, m_segmentSize);
}

void TLEDGadget::setCaption(const QString& caption)
{
    if (caption == m_caption)
        return;
    m_caption = caption;
    m_folded = FoldToFont(caption);
    restartScroll();
    update();  // the size never follows the caption
    // A screen reader that follows the display hears the new text, when the caption is what
    // it reads of the display.
    if (QAccessible::isActive() && accessibleName().isEmpty() && readerSees(this)) {
        QAccessibleEvent event(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
}

void TLEDGadget::setScrolling(bool on)
{
    if (on == m_scrolling)
        return;
    m_scrolling = on;
    restartScroll();
    update();
}

QString TLEDGadget::FoldToFont(const QString& text)
{
    // Letters that are no base letter with marks, spelt as the font can show them.
    static const QHash<char32_t, QString> spelt = {
        {U'ß', QStringLiteral("SS")}, {U'ẞ', QStringLiteral("SS")}, {U'æ', QStringLiteral("AE")},
        {U'Æ', QStringLiteral("AE")}, {U'œ', QStringLiteral("OE")}, {U'Œ', QStringLiteral("OE")},
        {U'ø', QStringLiteral("O")},  {U'Ø', QStringLiteral("O")},  {U'ł', QStringLiteral("L")},
        {U'Ł', QStringLiteral("L")},  {U'đ', QStringLiteral("D")},  {U'Đ', QStringLiteral("D")},
        {U'ð', QStringLiteral("D")},  {U'Ð', QStringLiteral("D")},  {U'þ', QStringLiteral("TH")},
        {U'Þ', QStringLiteral("TH")}, {U'ı', QStringLiteral("I")},  {U'ħ', QStringLiteral("H")},
        {U'Ħ', QStringLiteral("H")},  {U'ŧ', QStringLiteral("T")},  {U'Ŧ', QStringLiteral("T")},
        {U'\u2010', QStringLiteral("-")}, {U'\u2013', QStringLiteral("-")}, {U'\u2014', QStringLiteral("-")},
        {U'\u00A0', QStringLiteral(" ")},
    };
    // Without its marks, as the base letter and its combining marks; NFKD also takes apart
    // ligatures and letter forms (ﬁ, ｆ).
    const auto base = [](const QString& one, QString::NormalizationForm form) {
        QString letters;
        for (const QChar c : one.normalized(form))
            if (!c.isMark())
                letters += c;
        return letters;
    };
    QString folded;
    folded.reserve(text.size());
    for (const char32_t c : text.toUcs4()) {
        if (c < 0x80) {
            folded += QChar(static_cast<char16_t>(c));
            continue;
        }
        if (const auto found = spelt.constFind(c); found != spelt.cend()) {
            folded += *found;
            continue;
        }
        const QString one = QString::fromUcs4(&c, 1);
        QString letters = base(one, QString::NormalizationForm_D);
        if (letters.isEmpty() || letters.front().unicode() >= 0x80)
            letters = base(one, QString::NormalizationForm_KD);
        if (letters.isEmpty())
            continue;  // a mark alone belongs to the letter before it
        bool latin1 = true;
        for (const QChar l : letters)
            latin1 = latin1 && l.unicode() < 0x100;
        folded += latin1 ? letters : QStringLiteral("?");
    }
    return folded;
}

std::vector<TLEDGadget::RowCell> TLEDGadget::rowCells() const
{
    // The row as DrawCells lays it out: a point or comma joins the character before it
    // unless that is a mark too; line ends take no cell.
    std::vector<RowCell> cells;
    const QByteArray text = PrepareText(m_folded.toLatin1());
    std::uint8_t prev = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const auto c = static_cast<std::uint8_t>(text[i]);
        if (c == lineFeed || c == carriageReturn)
            continue;
        const QString shown = QString::fromLatin1(text.constData() + i, 1);
        if (isMark(c) && !isMark(prev) && !cells.empty()) {
            cells.back().mask |= LedCharMask(c);
            cells.back().text += shown;
        } else {
            cells.push_back({LedCharMask(c), shown});
        }
        prev = c;
    }
    return cells;
}

void TLEDGadget::restartScroll()
{
    m_scrollOffset = 0;
    m_scrollPause = scrollPauseSteps;
    m_scrollCells = 0;
    if (m_scrolling && m_rows == 1 && m_columns > 0 && m_folded.size() > m_columns)
        m_scrollCells = static_cast<int>(rowCells().size());
    if (m_scrollCells > m_columns)
        m_scrollTimer.start();
    else
        m_scrollTimer.stop();
}

void TLEDGadget::ScrollStep()
{
    if (m_scrollCells <= m_columns)
        return;
    if (m_scrollPause > 0) {
        --m_scrollPause;
        return;
    }
    if (m_scrollOffset < m_scrollCells - m_columns) {
        ++m_scrollOffset;
        if (m_scrollOffset == m_scrollCells - m_columns)
            m_scrollPause = scrollPauseSteps;
    } else {
        m_scrollOffset = 0;
        m_scrollPause = scrollPauseSteps;
    }
    update();
}

void TLEDGadget::setPassingText(const QString& text)
{
    const QString folded = FoldToFont(text);
    if (folded == m_passing)
        return;
    m_passing = folded;
    update();
}

QString TLEDGadget::ShownText() const
{
    if (!m_passing.isEmpty())
        return m_passing;
    if (!m_scrollTimer.isActive())
        return m_folded;
    const std::vector<RowCell> cells = rowCells();
    QString shown;
    for (int i = m_scrollOffset; i < m_scrollOffset + m_columns && i < static_cast<int>(cells.size()); ++i)
        shown += cells[static_cast<size_t>(i)].text;
    return shown;
}

void TLEDGadget::ApplyLayout(int rows, int columns, int segmentSize)
{
    if (segmentSize < minSegmentSize || segmentSize > maxSegmentSize)
        segmentSize = m_segmentSize;
    m_rows = rows;
    m_columns = columns;
    m_segmentSize = segmentSize;
    m_inkReady = false;

    // 64-bit arithmetic: any Integer is accepted for Columns and Rows.
    const std::int64_t c = columns;
    const std::int64_t r = rows;
    const std::int64_t s = segmentSize;
    std::int64_t w = 0;
    std::int64_t h = 0;
    if (s == 1) {
        w = 9 * c;
        h = 20 * r;
    } else if (m_drawMode == dmPolygon) {
        w = 17 * c * (s - 1);
        h = 30 * r * (s - 1);
    } else {
        w = s * (9 * c - 7);
        h = 20 * r * s;
    }
    setGeometry(x(), y(), clampedExtent(w), clampedExtent(h));
    restartScroll();
    update();
}

void TLEDGadget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (m_drawOnScreen) {
        DrawDisplay(painter);
        return;
    }
    QImage image = offScreenImage(size());
    if (image.isNull()) {
        // No off-screen image to be had: the face goes straight on the widget instead.
        DrawDisplay(painter);
        return;
    }
    {
        QPainter imagePainter(&image);
        DrawDisplay(imagePainter);
    }
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(0, 0, image);
}

QImage TLEDGadget::offScreenImage(const QSize& size) const
{
    return QImage(size, QImage::Format_RGB32);
}

void TLEDGadget::DrawDisplay(QPainter& painter)
{
    SegmentPoints points;
    BuildSegmentPoints(points);
    refreshInk();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillRect(QRect(0, 0, width(), height()), toQColor(m_backColor));
    DrawCells(painter, points);
}

void TLEDGadget::BuildSegmentPoints(SegmentPoints& points)
{
    m_thinGeometry = false;
    if (m_drawMode == dmLine || m_segmentSize == 1) {
        m_thinGeometry = m_drawMode == dmPolygon;
        const int f = m_segmentSize;
        for (int i = 0; i < linePointCount; ++i)
            points[i] = QPoint(scaled(f, lineGeometry[i].x), scaled(f, lineGeometry[i].y));
        return;
    }
    const int f = m_segmentSize - 1;
    for (int i = 0; i < polygonPointCount; ++i)
        points[i] = QPoint(scaled(f, polygonGeometry[i].x), scaled(f, polygonGeometry[i].y));
}

int TLEDGadget::AdvanceCell(char axis, int position) const
{
    const int s = m_segmentSize;
    if (axis == 'x')
        return position + (usesLineGeometry() ? 8 * s : 17 * (s - 1));
    return position + (usesLineGeometry() ? 20 * s : 30 * (s - 1));
}

void TLEDGadget::refreshInk()
{
    m_backRgb = ColorToRGB(m_backColor);
    prepareInk(m_lit, m_litColor);
    prepareInk(m_unlit, m_unlitColor);
    m_inkReady = true;
}

void TLEDGadget::prepareInk(Ink& ink, Colour colour) const
{
    ink.colour = colour;
    ink.drawn = ColorToRGB(colour) != m_backRgb;
    const QColor qcolour = toQColor(colour);
    ink.brush = QBrush(qcolour);
    // GDI's wide pens end in round caps; a one-pixel pen is a plain line either way.
    ink.pen = QPen(qcolour, m_segmentSize, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

void TLEDGadget::DrawSegment(int segment, Colour colour, QPainter& painter,
                             const SegmentPoints& points, int x, int y)
{
    if (!m_inkReady)
        refreshInk();
    if (colour == m_lit.colour) {
        drawSegmentWith(segment, m_lit, painter, points, x, y);
    } else if (colour == m_unlit.colour) {
        drawSegmentWith(segment, m_unlit, painter, points, x, y);
    } else {
        Ink ink;
        prepareInk(ink, colour);
        drawSegmentWith(segment, ink, painter, points, x, y);
    }
}

void TLEDGadget::drawSegmentWith(int segment, const Ink& ink, QPainter& painter,
                                 const SegmentPoints& points, int x, int y)
{
    if (segment < 1 || segment > segmentCount)
        return;
    const QPoint origin(x, y);
    if (!usesLineGeometry()) {
        const int first = (segment - 1) * polygonSlots;
        const int corners = polygonCornerCounts[segment - 1];
        QPoint polygon[polygonSlots];
        for (int i = 0; i < corners; ++i)
            polygon[i] = points[first + i] + origin;
        painter.setPen(m_noPen);
        painter.setBrush(ink.brush);
        painter.drawPolygon(polygon, corners);
        return;
    }
    const int first = (segment - 1) * 2;
    painter.setPen(ink.pen);
    painter.drawLine(points[first] + origin, points[first + 1] + origin);
}

void TLEDGadget::DrawCell(std::uint16_t mask, QPainter& painter, const SegmentPoints& points,
                          int x, int y)
{
    if (!m_inkReady)
        refreshInk();
    if (mask == colonMask) {
        // The two dots only, lit, whatever the background.
        drawSegmentWith(segmentColonUpper, m_lit, painter, points, x, y);
        drawSegmentWith(segmentColonLower, m_lit, painter, points, x, y);
        return;
    }
    for (int n = 1; n <= segmentComma; ++n) {
        const Ink* ink = &m_unlit;
        if (mask & segmentBit(n))
            ink = &m_lit;
        else if (n == segmentPoint || n == segmentComma)
            continue;  // an unlit point or comma is never drawn
        if (ink->drawn)
            drawSegmentWith(n, *ink, painter, points, x, y);
    }
}

QByteArray TLEDGadget::PrepareText(const QByteArray& text)
{
    if (!text.isEmpty() && isMark(static_cast<std::uint8_t>(text.front())))
        return ' ' + text;
    return text;
}

bool TLEDGadget::cellMayShow(std::int64_t x, std::int64_t y) const
{
    // Every segment of a cell, wide pens included, lies within one step of its origin
    // plus SegmentSize on each side; cells wholly outside the control are not drawn.
    const std::int64_t s = m_segmentSize;
    return x + m_hStep + s > 0 && x - s < width() && y + m_vStep + s > 0 && y - s < height();
}

void TLEDGadget::drawCellAt(std::uint16_t mask, QPainter& painter, const SegmentPoints& points,
                            std::int64_t x, std::int64_t y)
{
    if (cellMayShow(x, y))
        DrawCell(mask, painter, points, static_cast<int>(x), static_cast<int>(y));
}

void TLEDGadget::drawBlankCells(QPainter& painter, const SegmentPoints& points, std::int64_t& x,
                                std::int64_t y, std::int64_t count)
{
    if (count <= 0)
        return;
    const std::int64_t h = m_hStep;
    const std::int64_t s = m_segmentSize;
    // Only the cells that can reach the control are drawn; the position moves past all.
    std::int64_t first = 0;
    const std::int64_t beforeLeft = -h - s - x;
    if (beforeLeft >= 0)
        first = beforeLeft / h + 1;
    const std::int64_t roomRight = width() + s - x;
    const std::int64_t end = roomRight <= 0 ? 0 : std::min(count, (roomRight + h - 1) / h);
    for (std::int64_t k = first; k < end; ++k)
        drawCellAt(0, painter, points, x + k * h, y);
    x += count * h;
}

// Lays the caption out over Columns x Rows cells, left-aligned; a caption that scrolls is
// one row of its cells from the scroll's place on.
//
// Two cases are settled here rather than by the plain walk:
// - A point or comma that joins the character before it while the row is full (that
//   character sits in the row's last cell) joins it there, in the full row, instead of
//   first starting a new row and then being merged one step left of the new row's first
//   cell, outside the control, where the mark would be lost.
// - A point or comma after another point or comma takes the next cell and counts in the
//   row's cells like any character, so such a row wraps at the control's right edge rather
//   than running past it.
void TLEDGadget::DrawCells(QPainter& painter, const SegmentPoints& points)
{
    const QString& shown = m_passing.isEmpty() ? m_folded : m_passing;
    const QByteArray text = PrepareText(shown.toLatin1());
    m_hStep = AdvanceCell('x', 0);
    m_vStep = AdvanceCell('y', 0);
    if (m_hStep <= 0 || m_vStep <= 0)
        return;

    if (m_passing.isEmpty() && m_scrollTimer.isActive()) {
        // One row of the caption's cells, from the scroll's place on.
        const std::vector<RowCell> cells = rowCells();
        std::int64_t x = m_segmentSize;
        for (int i = m_scrollOffset; i < m_scrollOffset + m_columns; ++i) {
            drawCellAt(i < static_cast<int>(cells.size()) ? cells[static_cast<size_t>(i)].mask : 0,
                       painter, points, x, 0);
            x += m_hStep;
        }
        return;
    }

    const std::int64_t columns = m_columns;
    const std::int64_t rows = m_rows;
    std::int64_t x = m_segmentSize;
    std::int64_t y = 0;
    std::int64_t row = 1;
    std::int64_t col = 0;
    std::uint8_t prev = 0;

    const auto startNewRow = [&]() {
        ++row;
        if (row > rows)
            return false;
        y += m_vStep;
        x = m_segmentSize;
        col = 0;
        return true;
    };

    for (const char ch : text) {
        const auto c = static_cast<std::uint8_t>(ch);
        if (c == carriageReturn) {
            if (col < columns)
                drawBlankCells(painter, points, x, y, columns - col);
            if (!startNewRow())
                return;
        } else if (c != lineFeed) {
            const bool joinsPrevious = isMark(c) && !isMark(prev);
            if (col == columns && !joinsPrevious && !startNewRow())
                return;
            if (joinsPrevious) {
                x -= m_hStep;
                drawCellAt(LedCharMask(c) | LedCharMask(prev), painter, points, x, y);
                x += m_hStep;
            } else {
                drawCellAt(LedCharMask(c), painter, points, x, y);
                x += m_hStep;
                ++col;
            }
        }
        prev = c;
    }

    if (col < columns)
        drawBlankCells(painter, points, x, y, columns - col);

    if (shown.size() < columns * rows) {
        for (std::int64_t r = row + 1; r <= rows; ++r) {
            x = m_segmentSize;
            y += m_vStep;
            if (y - m_segmentSize >= height())
                break;  // this row and all below lie outside the control
            drawBlankCells(painter, points, x, y, columns);
        }
    }
}
