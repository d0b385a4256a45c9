#pragma once

#include <QByteArray>
#include <QImage>
#include <QBrush>
#include <QPen>
#include <QPoint>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <array>
#include <cstdint>
#include <vector>

#include "platform/colour.h"

class QPainter;

// A control that shows its caption as a grid of simulated LED cells: 14-segment characters
// with a point and a comma, or a colon mark, lit segments over unlit ones on a solid
// background. It has no native window of its own and paints on the GUI thread in
// paintEvent, either straight on the widget or through an off-screen image.
//
// Property writers follow each property's own rule: most compare and repaint only on a
// change, DrawOnScreen repaints in every case, and DrawMode, SegmentSize, Columns and Rows
// resize the control through ApplyLayout, keeping its position. The caption never resizes.
//
// Letters the font lacks are drawn as their base letters (FoldToFont). With Scrolling on, a
// one-row caption longer than its cells moves through them, one cell a step, pausing at
// either end; only the drawing moves, the caption stays as it was set.
class TLEDGadget : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(int BackColor READ BackColor WRITE setBackColor)
    Q_PROPERTY(int DrawMode READ DrawMode WRITE setDrawMode)
    Q_PROPERTY(bool DrawOnScreen READ DrawOnScreen WRITE setDrawOnScreen)
    // Initially 16384, while a layout leaves the value out only when it is 32768.
    Q_PROPERTY(int UnlitColor READ UnlitColor WRITE setUnlitColor)
    Q_PROPERTY(int LitColor READ LitColor WRITE setLitColor)
    Q_PROPERTY(int SegmentSize READ SegmentSize WRITE setSegmentSize)

public:
    enum TLEDDrawMode { dmPolygon = 0, dmLine = 1 };
    Q_ENUM(TLEDDrawMode)

    // Integer points of one cell's segments, scaled for the current mode and size, cell
    // origin (0, 0). The polygon geometry fills all 108; the line geometry the first 36.
    using SegmentPoints = std::array<QPoint, 108>;

    static constexpr int minSegmentSize = 1;
    static constexpr int maxSegmentSize = 16;

    explicit TLEDGadget(QWidget* parent = nullptr);

    int BackColor() const { return m_backColor; }
    int DrawMode() const { return m_drawMode; }
    bool DrawOnScreen() const { return m_drawOnScreen; }
    int UnlitColor() const { return m_unlitColor; }
    int LitColor() const { return m_litColor; }
    int SegmentSize() const { return m_segmentSize; }
    int Columns() const { return m_columns; }
    int Rows() const { return m_rows; }
    QString Caption() const { return m_caption; }

    void setBackColor(int colour);
    void setDrawMode(int mode);  // 0 or 1; other values are ignored
    void setDrawMode(TLEDDrawMode mode);
    void setDrawOnScreen(bool onScreen);
    void setUnlitColor(int colour);
    void setLitColor(int colour);
    void setSegmentSize(int size);  // 1..16; other values are ignored
    void setColumns(int columns);   // any value is stored as given
    void setRows(int rows);         // any value is stored as given
    // Drawn as FoldToFont gives it, as 8-bit codes through Latin-1.
    void setCaption(const QString& caption);
    bool Scrolling() const { return m_scrolling; }
    void setScrolling(bool on);

    // The caption in the font's characters: a letter with accents or other marks as its
    // base letter (é: e, Ř: R), a few letters without one as the letters that spell them
    // (ß: SS, æ: AE, ø: O, ł: L, đ: D); anything else outside Latin-1 as "?" (a blank cell).
    static QString FoldToFont(const QString& text);

    // What the cells show now: a passing text drawn over the caption (setPassingText), else
    // the folded caption, or, while it scrolls, the part of it in the cells (a point or comma
    // joined to its character counts with it).
    QString ShownText() const;
    // Whether the caption is scrolling now, and the first of its cells drawn.
    bool IsScrolling() const { return m_scrollTimer.isActive(); }
    int ScrollOffset() const { return m_scrollOffset; }
    // One step of the scroll (the timer's tick): waits out a pause, or moves one cell on;
    // after the pause at the end it starts over from the beginning.
    void ScrollStep();
    static constexpr int scrollIntervalMs = 300;
    static constexpr int scrollPauseSteps = 5;  // at either end

    // Stores the three values, sizes the control from them (Left and Top stay) and repaints.
    void ApplyLayout(int rows, int columns, int segmentSize);

    // Drawing steps, each on a painter whose origin is the control's top-left corner.
    void DrawDisplay(QPainter& painter);
    void BuildSegmentPoints(SegmentPoints& points);
    int AdvanceCell(char axis, int position) const;
    void DrawSegment(int segment, Colour colour, QPainter& painter, const SegmentPoints& points,
                     int x, int y);
    void DrawCell(std::uint16_t mask, QPainter& painter, const SegmentPoints& points, int x, int y);
    void DrawCells(QPainter& painter, const SegmentPoints& points);
    static QByteArray PrepareText(const QByteArray& text);

    // True when the cells use the line geometry: dmLine, or dmPolygon at SegmentSize 1
    // (the thin-geometry flag, set by BuildSegmentPoints).
    bool usesLineGeometry() const { return m_drawMode == dmLine || m_thinGeometry; }

protected:
    // A text drawn in the cells instead of the caption, from the first cell on and never
    // scrolling, until it is set empty. The caption, which others read, does not change,
    // and a scroll of it goes on underneath.
    void setPassingText(const QString& text);
    QString passingText() const { return m_passing; }

    void paintEvent(QPaintEvent* event) override;
    // The image a paint draws into before copying it to the screen (unless DrawOnScreen).
    // A null image, as when it cannot be allocated, makes the paint draw straight on the
    // widget instead.
    virtual QImage offScreenImage(const QSize& size) const;

private:
    // Pens and brushes of the two segment colours, made once per paint so that drawing a
    // segment allocates nothing.
    struct Ink {
        Colour colour = 0;
        bool drawn = false;  // false when the colour resolves to the background's
        QBrush brush;
        QPen pen;
    };
    void refreshInk();
    void prepareInk(Ink& ink, Colour colour) const;
    void drawSegmentWith(int segment, const Ink& ink, QPainter& painter,
                         const SegmentPoints& points, int x, int y);
    void drawCellAt(std::uint16_t mask, QPainter& painter, const SegmentPoints& points,
                    std::int64_t x, std::int64_t y);
    void drawBlankCells(QPainter& painter, const SegmentPoints& points, std::int64_t& x,
                        std::int64_t y, std::int64_t count);
    bool cellMayShow(std::int64_t x, std::int64_t y) const;
    // The one-row caption as cells: each its mask and the characters it shows.
    struct RowCell {
        std::uint16_t mask;
        QString text;
    };
    std::vector<RowCell> rowCells() const;
    // Starts or stops the scroll as the caption and the grid now ask, from the beginning.
    void restartScroll();

    bool m_thinGeometry = false;
    Colour m_backColor = clBlack;
    int m_columns = 4;
    TLEDDrawMode m_drawMode = dmPolygon;
    Colour m_unlitColor = 0x00004000;
    Colour m_litColor = clLime;
    bool m_drawOnScreen = false;
    int m_rows = 1;
    int m_segmentSize = 2;
    QString m_caption;
    QString m_folded;  // the caption in the font's characters
    QString m_passing;  // a passing text in the font's characters; empty: none
    bool m_scrolling = false;
    QTimer m_scrollTimer;
    int m_scrollOffset = 0;
    int m_scrollCells = 0;  // the caption's cells while it scrolls
    int m_scrollPause = 0;

    Colour m_backRgb = 0;
    Ink m_lit;
    Ink m_unlit;
    QPen m_noPen{Qt::NoPen};
    bool m_inkReady = false;
    int m_hStep = 0;  // cell steps of the geometry in use during DrawCells
    int m_vStep = 0;

};
