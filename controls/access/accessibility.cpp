#include "controls/access/accessibility.h"

#include "controls/button/iebutton.h"
#include "controls/led/ledgadget.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAbstractItemView>
#include <QComboBox>
#include <QKeySequence>
#include <QList>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <optional>

namespace {

// The dynamic property on a title that names the display it labels.
constexpr const char* labelForProperty = "tonvikLabelFor";
// The dynamic property on a container with the children a reader is shown, in order.
constexpr const char* readingOrderProperty = "tonvikReadingOrder";
// The dynamic property on a combo box named for a screen reader by its caption.
constexpr const char* namedComboProperty = "tonvikNamedCombo";
// The dynamic property on a button with the key that presses it.
constexpr const char* pressKeyProperty = "tonvikPressKey";

using ReadingOrder = QList<QPointer<QWidget>>;

// The children a reader is shown of a container that has a reading order; none otherwise.
std::optional<QList<QWidget*>> readingOrder(const QWidget* container)
{
    const QVariant order = container->property(readingOrderProperty);
    if (!order.isValid())
        return std::nullopt;
    QList<QWidget*> children;
    for (const QPointer<QWidget>& child : order.value<ReadingOrder>())
        if (child)
            children << child.data();
    return children;
}

// A container whose children read in the order given, the others left out: a screen
// reader walks the tree in its children's order, which for a window built from a layout
// file is the order the file made them in, not the order a listener reads them.
class AccessibleContainer : public QAccessibleWidget {
public:
    explicit AccessibleContainer(QWidget* container)
        : QAccessibleWidget(container, container->isWindow() ? QAccessible::Window : QAccessible::Client)
    {
    }

    int childCount() const override { return static_cast<int>(shown().size()); }

    QAccessibleInterface* child(int index) const override
    {
        const QList<QWidget*> children = shown();
        if (index < 0 || index >= children.size())
            return nullptr;
        return QAccessible::queryAccessibleInterface(children.at(index));
    }

    int indexOfChild(const QAccessibleInterface* child) const override
    {
        if (!child)
            return -1;
        return static_cast<int>(shown().indexOf(qobject_cast<QWidget*>(child->object())));
    }

    QAccessibleInterface* childAt(int x, int y) const override
    {
        for (QWidget* child : shown()) {
            QAccessibleInterface* found = QAccessible::queryAccessibleInterface(child);
            if (found && found->rect().contains(x, y))
                return found;
        }
        return nullptr;
    }

private:
    QList<QWidget*> shown() const { return readingOrder(widget()).value_or(QList<QWidget*>()); }
};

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

    QStringList keyBindingsForAction(const QString& action) const override
    {
        const auto key = widget()->property(pressKeyProperty).value<QKeySequence>();
        if (action != pressAction() || key.isEmpty())
            return {};
        return {key.toString(QKeySequence::PortableText)};
    }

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

// A combo box named by its caption, its value the entry chosen. Qt's own names a combo box
// on Linux by its current entry, so that a reader hears the value twice and the caption not
// at all. The popup list is its child, as in Qt's own.
class AccessibleNamedCombo : public QAccessibleWidget {
public:
    explicit AccessibleNamedCombo(QComboBox* combo) : QAccessibleWidget(combo, QAccessible::ComboBox)
    {
        addControllingSignal(QStringLiteral("activated(int)"));
    }

    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Value)
            return combo()->currentText();
        return QAccessibleWidget::text(kind);  // the name: the widget's accessible name
    }

    int childCount() const override { return 1; }
    QAccessibleInterface* child(int index) const override
    {
        return index == 0 ? QAccessible::queryAccessibleInterface(combo()->view()) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        return child && child->object() == combo()->view() ? 0 : -1;
    }

    QStringList actionNames() const override { return {showMenuAction(), pressAction()}; }
    void doAction(const QString& action) override
    {
        if (action == showMenuAction() || action == pressAction())
            combo()->showPopup();
    }

private:
    QComboBox* combo() const { return static_cast<QComboBox*>(widget()); }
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
    if (auto* combo = qobject_cast<QComboBox*>(object); combo && combo->property(namedComboProperty).toBool())
        return new AccessibleNamedCombo(combo);
    if (auto* container = qobject_cast<QWidget*>(object); container && readingOrder(container))
        return new AccessibleContainer(container);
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

void setReadingOrder(QWidget* container, const QList<QWidget*>& children)
{
    ReadingOrder order;
    for (QWidget* child : children)
        order << child;
    container->setProperty(readingOrderProperty, QVariant::fromValue(order));
}

bool readerSees(const QWidget* widget)
{
    const QWidget* parent = widget->parentWidget();
    if (!parent)
        return true;
    const std::optional<QList<QWidget*>> order = readingOrder(parent);
    return !order || order->contains(const_cast<QWidget*>(widget));
}

void setPressKey(QWidget* button, const QKeySequence& key)
{
    button->setProperty(pressKeyProperty, QVariant::fromValue(key));
}

void setComboName(QComboBox* combo, const QString& name)
{
    combo->setProperty(namedComboProperty, true);
    combo->setAccessibleName(name);
}
