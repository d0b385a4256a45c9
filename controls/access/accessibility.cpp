#include "controls/access/accessibility.h"

#include "controls/button/iebutton.h"
#include "controls/led/ledgadget.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>
#include <QVariant>
#include <QWidget>

namespace {

// The dynamic property on a title that names the display it labels.
constexpr const char* labelForProperty = "tonvikLabelFor";

// A speaker's notification: an empty child widget, shown while its text is to be heard.
// A screen reader speaks a notification as it comes to show (AT-SPI: a "notification"
// whose "showing" state turns on); the panel's look does not change, as it has no pixels.
class Announcement : public QWidget {
public:
    explicit Announcement(QWidget* speaker) : QWidget(speaker)
    {
        setObjectName(QStringLiteral("announcement"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        setGeometry(0, 0, 0, 0);
        hide();
    }
    QString text;
};

Announcement* announcementOf(const QWidget* speaker)
{
    for (QObject* child : speaker->children())
        if (auto* found = dynamic_cast<Announcement*>(child))
            return found;
    return nullptr;
}

class AccessibleAnnouncement : public QAccessibleWidget {
public:
    explicit AccessibleAnnouncement(Announcement* note) : QAccessibleWidget(note, QAccessible::Notification) {}

    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Name)
            return static_cast<const Announcement*>(widget())->text;
        return QAccessibleWidget::text(kind);
    }
};

QWidget* labelledBy(const QWidget* title)
{
    return qobject_cast<QWidget*>(title->property(labelForProperty).value<QObject*>());
}

class AccessibleLed : public QAccessibleWidget {
public:
    explicit AccessibleLed(TLEDGadget* led) : QAccessibleWidget(led, QAccessible::StaticText) {}

    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Name) {
            const QString own = widget()->accessibleName();
            return own.isEmpty() ? static_cast<const TLEDGadget*>(widget())->Caption() : own;
        }
        return QAccessibleWidget::text(kind);
    }

    QList<QPair<QAccessibleInterface*, QAccessible::Relation>>
    relations(QAccessible::Relation match) const override
    {
        QList<QPair<QAccessibleInterface*, QAccessible::Relation>> found = QAccessibleWidget::relations(match);
        // A title labels its display; the display is labelled by its title.
        if (match & QAccessible::Labelled) {
            if (QWidget* field = labelledBy(widget()))
                found.append({QAccessible::queryAccessibleInterface(field), QAccessible::Labelled});
        }
        if (match & QAccessible::Label) {
            const QWidget* parent = widget()->parentWidget();
            for (QWidget* sibling : parent ? parent->findChildren<QWidget*>() : QList<QWidget*>()) {
                if (labelledBy(sibling) == widget())
                    found.append({QAccessible::queryAccessibleInterface(sibling), QAccessible::Label});
            }
        }
        return found;
    }
};

class AccessibleButton : public QAccessibleWidget {
public:
    explicit AccessibleButton(TIEButton* button) : QAccessibleWidget(button, QAccessible::Button)
    {
        addControllingSignal(QStringLiteral("clicked()"));
    }

    QString text(QAccessible::Text kind) const override
    {
        const auto* button = static_cast<const TIEButton*>(widget());
        if (kind == QAccessible::Name) {
            const QString own = widget()->accessibleName();
            return !own.isEmpty() ? own : !button->Hint().isEmpty() ? button->Hint() : button->Caption();
        }
        return QAccessibleWidget::text(kind);
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        // A latched button (a channel's Mute or Solo that is on) reads as pressed in.
        state.pressed = static_cast<const TIEButton*>(widget())->Down();
        return state;
    }

    QStringList actionNames() const override { return {pressAction()}; }

    void doAction(const QString& action) override
    {
        if (action != pressAction() || !widget()->isEnabled())
            return;
        // As a click of the pointer ends: the button's own signal, on the GUI thread's turn.
        QPointer<TIEButton> button = static_cast<TIEButton*>(widget());
        QMetaObject::invokeMethod(
            button, [button] {
                if (button)
                    emit button->clicked();
            },
            Qt::QueuedConnection);
    }
};

QAccessibleInterface* makeInterface(const QString& className, QObject* object)
{
    (void)className;
    if (auto* note = dynamic_cast<Announcement*>(object))
        return new AccessibleAnnouncement(note);
    if (auto* button = qobject_cast<TIEButton*>(object))
        return new AccessibleButton(button);
    if (auto* led = qobject_cast<TLEDGadget*>(object))
        return new AccessibleLed(led);
    return nullptr;
}

} // namespace

void installAccessibility()
{
    static const bool installed = [] {
        QAccessible::installFactory(makeInterface);
        return true;
    }();
    (void)installed;
}

void setLabelFor(QWidget* title, QWidget* field)
{
    title->setProperty(labelForProperty, QVariant::fromValue<QObject*>(field));
}

void announce(QWidget* speaker, const QString& text)
{
    Announcement* note = announcementOf(speaker);
    if (!note)
        note = new Announcement(speaker);
    // Hidden first, so that a message that follows another comes to show again.
    note->hide();
    note->text = text;
    note->show();
}

void endAnnouncement(QWidget* speaker)
{
    if (Announcement* note = announcementOf(speaker))
        note->hide();
}
