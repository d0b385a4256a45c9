// What a screen reader is told of the painted controls: an LED display's caption as its
// name, a title as the label of its display, a flat button's hint as its name and a press
// action that clicks it.
#include "controls/access/accessibility.h"
#include "controls/button/iebutton.h"
#include "controls/led/ledlabel.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QSignalSpy>
#include <QSize>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

TEST(Accessibility, DisplaysAreTextNamedByTheirCaptionAndTitlesLabelThem)
{
    // Called at the start of each test here so that any of them can run alone. In a full run it is
    // called again in the same process and has to bear that.
    installAccessibility();
    QWidget window;
    auto* title = new TLEDLabel(&window);
    auto* field = new TLEDLabel(&window);
    title->setCaption(QStringLiteral("track mode:"));
    field->setCaption(QStringLiteral("Playing"));
    setLabelFor(title, field);

    // Qt caches the interface and owns it, so nothing here deletes it. The same pointer is asked
    // for the name before and after the caption changes; a name copied when the interface was made
    // would still say "Playing".
    QAccessibleInterface* shown = QAccessible::queryAccessibleInterface(field);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->role(), QAccessible::StaticText);
    EXPECT_EQ(shown->text(QAccessible::Name), "Playing");
    field->setCaption(QStringLiteral("Paused"));
    EXPECT_EQ(shown->text(QAccessible::Name), "Paused") << "read afresh, as the caption changes";

    // The relation has to be readable from both ends: the field's Label relation leads to the
    // title, and the title's Labelled relation leads back to the field.
    const auto labels = shown->relations(QAccessible::Label);
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels.first().first->text(QAccessible::Name), "track mode:");
    const auto labelled = QAccessible::queryAccessibleInterface(title)->relations(QAccessible::Labelled);
    ASSERT_EQ(labelled.size(), 1);
    EXPECT_EQ(labelled.first().first->object(), field);
}

TEST(Accessibility, AButtonIsNamedByItsHintAndPressedByItsAction)
{
    installAccessibility();
    QWidget window;
    auto* button = new TIEButton(&window);
    button->setHint(QStringLiteral("Play"));
    QSignalSpy clicks(button, &TIEButton::clicked);

    QAccessibleInterface* shown = QAccessible::queryAccessibleInterface(button);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->role(), QAccessible::Button);
    EXPECT_EQ(shown->text(QAccessible::Name), "Play");
    ASSERT_NE(shown->actionInterface(), nullptr);
    EXPECT_EQ(shown->actionInterface()->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
    // A pass of the event loop follows the action, so the click is counted whether it is emitted
    // inside doAction() or posted for later. Afterwards the button must not be left reading as
    // pressed.
    shown->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QCoreApplication::processEvents();
    EXPECT_EQ(clicks.size(), 1);
    EXPECT_FALSE(shown->state().pressed);
    button->setDown(true);
    EXPECT_TRUE(shown->state().pressed) << "a latched button reads as pressed in";
    button->setDown(false);

    button->setEnabled(false);
    // The interface was obtained while the button was enabled, so the enabled state has to be
    // looked at when the action runs. The count stays at the 1 of the first press.
    shown->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QCoreApplication::processEvents();
    EXPECT_EQ(clicks.size(), 1) << "a disabled button is not pressed";
}

TEST(Accessibility, AMessageIsANotificationThatShowsWhileTheMessageDoes)
{
    installAccessibility();
    QWidget window;
    auto* track = new TLEDLabel(&window);
    track->setCaption(QStringLiteral("Song.mid"));
    window.show();

    track->ShowMessage(QStringLiteral("REPEAT ALL"));
    QAccessibleInterface* shown = QAccessible::queryAccessibleInterface(track);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->text(QAccessible::Name), "Song.mid") << "the display still reads its caption";
    ASSERT_EQ(shown->childCount(), 1);
    // This pointer is read again after the second message and after EndMessage(), so the child has
    // to outlast a single message: its name and its invisible flag change, the object stays.
    QAccessibleInterface* note = shown->child(0);
    EXPECT_EQ(note->role(), QAccessible::Notification);
    EXPECT_EQ(note->text(QAccessible::Name), "REPEAT ALL");
    EXPECT_FALSE(note->state().invisible);
    EXPECT_EQ(note->rect().size(), QSize(0, 0)) << "nothing of it is drawn";

    track->ShowMessage(QStringLiteral("REPEAT OFF"));
    EXPECT_EQ(shown->childCount(), 1) << "one notification, reused";
    EXPECT_EQ(note->text(QAccessible::Name), "REPEAT OFF");
    track->EndMessage();
    EXPECT_TRUE(note->state().invisible) << "gone with the message";
}

} // namespace
