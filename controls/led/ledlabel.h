#pragma once

#include "controls/led/ledgadget.h"

#include <QTimer>

// The LED control that windows place: a TLEDGadget that also publishes its caption, the
// size of its grid and whether a long caption scrolls, so that a window layout can set them.
//
// It can also show a passing message over its cells for a while (ShowMessage): the message
// is drawn instead of the caption, which stays as it is for everyone who reads it, and a
// screen reader is told the message as a notification (controls/access).
class TLEDLabel : public TLEDGadget
{
    Q_OBJECT
    Q_PROPERTY(QString Caption READ Caption WRITE setCaption)
    Q_PROPERTY(int Columns READ Columns WRITE setColumns)
    Q_PROPERTY(int Rows READ Rows WRITE setRows)
    Q_PROPERTY(bool Scrolling READ Scrolling WRITE setScrolling)

public:
    explicit TLEDLabel(QWidget* parent = nullptr);

    // Shows text in the cells for messageMs; a message shown meanwhile takes its place and
    // its time starts again. An empty text ends the message at once.
    void ShowMessage(const QString& text);
    // The message shown now; empty when the cells show the caption.
    QString Message() const { return passingText().isEmpty() ? QString() : m_message; }
    bool IsShowingMessage() const { return !passingText().isEmpty(); }
    // The message timer's end: the caption shows again.
    void EndMessage();
    // The single-shot timer that ends a message (the tests drive it).
    QTimer* messageTimer() { return &m_messageTimer; }
    static constexpr int messageMs = 1500;

private:
    QTimer m_messageTimer;
    QString m_message;
};
