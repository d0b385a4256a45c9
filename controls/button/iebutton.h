#pragma once

#include "platform/colour.h"

#include <QImage>
#include <QPixmap>
#include <QRect>
#include <QString>
#include <QWidget>

class QEnterEvent;
class QFocusEvent;
class QKeyEvent;
class QMouseEvent;
class QPaintEvent;

// A flat picture button painted on its parent: it shows one image cut from a horizontal
// strip of up to three equal images and an optional caption. Flat at rest, raised with the
// strip's first image under the pointer, sunk at the moment a mouse button goes down.
// The press, release, enter and leave frames appear on screen at once, before the handler
// that follows them runs (a click that opens a modal dialog leaves the button sunk while
// the dialog is up). The click reaches the owner as the clicked() signal. GUI thread only.
//
// The button takes the focus by Tab only, never by a click. While it holds a focus that
// Tab gave it, a dotted rectangle inside its frame shows it; a focus it got any other way
// (the window's activation) is not drawn, so the look is the plain one until the listener
// tabs. Return, Enter or Space on a focused button clicks it.
class TIEButton : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int BorderWidth READ BorderWidth WRITE setBorderWidth)
    Q_PROPERTY(TButtonLayout ButtonLayout READ ButtonLayout WRITE setButtonLayout)
    Q_PROPERTY(QString Caption READ Caption WRITE setCaption)
    Q_PROPERTY(QImage Glyph READ Glyph WRITE setGlyph)
    Q_PROPERTY(int Margin READ Margin WRITE setMargin)
    Q_PROPERTY(int NumGlyphs READ NumGlyphs WRITE setNumGlyphs)
    Q_PROPERTY(int TransparentColor READ TransparentColor WRITE setTransparentColor)
    Q_PROPERTY(int Color READ Color WRITE setColor)
    Q_PROPERTY(bool ShowHint READ ShowHint WRITE setShowHint)
    Q_PROPERTY(QString Hint READ Hint WRITE setHint)
    Q_PROPERTY(bool Down READ Down WRITE setDown)

public:
    enum TButtonLayout : int {
        blCaptionCenter = 0,
        blCaptionLeft,
        blCaptionRight,
        blCaptionTop,
        blCaptionBottom
    };
    Q_ENUM(TButtonLayout)

    explicit TIEButton(QWidget* parent = nullptr);
    ~TIEButton() override;

    // Width in pixels of every frame, 1 to 10; setting it puts Margin at the width + 2.
    int BorderWidth() const { return m_borderWidth; }
    void setBorderWidth(int value);

    TButtonLayout ButtonLayout() const { return m_buttonLayout; }
    void setButtonLayout(TButtonLayout value);
    void setButtonLayout(int value);

    // Setting the caption repaints even when the text is unchanged.
    QString Caption() const { return m_caption; }
    void setCaption(const QString& value);

    // The picture strip. The button keeps its own copy; setting it does not repaint.
    QImage Glyph() const { return m_glyph; }
    void setGlyph(const QImage& value);
    void setGlyph(const QPixmap& value);

    // Distance of the caption and the picture from the edge the layout names; must be
    // greater than BorderWidth + 1.
    int Margin() const { return m_margin; }
    void setMargin(int value);

    // Number of images in the strip, 1 to 3.
    int NumGlyphs() const { return m_numGlyphs; }
    void setNumGlyphs(int value);

    // Strip colour that shows the button's Color instead.
    Colour TransparentColor() const { return m_transparentColor; }
    void setTransparentColor(Colour value);

    // Face colour. Until assigned it is the parent's colour (clWindow without a parent).
    Colour Color() const;
    void setColor(Colour value);

    // Hint is shown as the tool tip while ShowHint is true.
    bool ShowHint() const { return m_showHint; }
    void setShowHint(bool value);
    QString Hint() const { return m_hint; }
    void setHint(const QString& value);

    // Latched in, as a switch that is on: sunk whether or not the pointer is over it, its
    // face dotted with the highlight colour and its picture and caption a pixel down and
    // right. A click does not change it; the owner sets it.
    bool Down() const { return m_down; }
    void setDown(bool value);

    // Whether the pointer is over the button, as the button last learnt it.
    bool isMouseInside() const { return m_mouseInside; }
    // Whether the focus rectangle is drawn now.
    bool showsFocus() const { return m_focusShown && hasFocus(); }

signals:
    void clicked();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    enum class FrameKind { Raised, Sunken, Flat };

    void invalidate();
    void paintLook();
    void drawFrame(QPainter& canvas, FrameKind kind);
    void drawFrameAtOnce(FrameKind kind);
    void drawCaption(QPainter& canvas);
    void mouseEntered();
    void mouseLeft();
    void mouseDown();
    bool pointerOver() const;
    bool windowBlocked() const;

    int m_borderWidth = 0;
    TButtonLayout m_buttonLayout = blCaptionCenter;
    QString m_caption;
    QImage m_glyph;
    int m_margin = 0;
    int m_numGlyphs = 0;
    Colour m_transparentColor = clBlack;
    QRect m_frameRect;
    bool m_mouseInside = false;

    Colour m_color = clWindow;
    bool m_parentColor = true;
    bool m_showHint = false;
    QString m_hint;
    bool m_down = false;
    // The focus came by Tab (kept while another window is active for a while).
    bool m_focusShown = false;

    // What the button shows on screen: the last full paint plus any frame drawn since.
    QImage m_surface;
    // Set only while a frame drawn at once is being put on screen.
    bool m_showSurfaceOnly = false;
    // A full repaint has been asked for and has not happened yet.
    bool m_lookPending = false;
    // Left press seen on this button; its release inside fires clicked().
    bool m_clickArmed = false;
    // A leave that arrived only because a modal window blocked ours while the pointer
    // stayed over the button; checked again once the pointer's place can be trusted.
    bool m_leaveDeferred = false;
};
