/*
 * Lends the LED cells to a timed message, drawn over the untouched caption, until the timer or an
 * empty text ends it.
 */
#include "controls/led/ledlabel.h"

#include "controls/access/accessibility.h"

TLEDLabel::TLEDLabel(QWidget* parent)
    : TLEDGadget(parent)
{
    m_messageTimer.setSingleShot(true);
    m_messageTimer.setInterval(messageMs);
    connect(&m_messageTimer, &QTimer::timeout, this, &TLEDLabel::EndMessage);
}

void TLEDLabel::ShowMessage(const QString& text)
{
    if (text.isEmpty()) {
        EndMessage();
        return;
    }
    // Kept as given, since setPassingText folds its copy: for "ß" the cells show "SS" while
    // Message() still returns "ß".
    m_message = text;
    setPassingText(text);
    m_messageTimer.start();
    announce(this, text);
}

void TLEDLabel::EndMessage()
{
    m_messageTimer.stop();
    m_message.clear();
    setPassingText(QString());
    endAnnouncement(this);
}
