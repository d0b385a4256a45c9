#pragma once

// The panel is painted, so a screen reader would hear nothing of it. These interfaces tell
// assistive technology (AT-SPI on Linux) what the painted controls say and do:
// - an LED display is static text whose name is its caption; a title set as the label of a
//   display (setLabelFor) is announced with it;
// - a flat picture button is a button named by its hint, with a press action that clicks it.
// installAccessibility() adds the factory once, before the first window is shown.
#include <QList>

class QComboBox;
class QKeySequence;
class QString;
class QWidget;

void installAccessibility();

// Marks title as the label of field, for the relations a screen reader follows.
void setLabelFor(QWidget* title, QWidget* field);

// A passing message of speaker for a screen reader: a notification, a child of speaker,
// that shows with text until endAnnouncement (or the next announce) hides it.
void announce(QWidget* speaker, const QString& text);
void endAnnouncement(QWidget* speaker);

// A reader is shown container's children in this order, and none of the others (parts of
// a display that reads as one, frames). Set before the container is first shown.
void setReadingOrder(QWidget* container, const QList<QWidget*>& children);
// False for a child that its parent's reading order leaves out.
bool readerSees(const QWidget* widget);

// The key that presses button, told with its press action (AT-SPI: the action's key binding).
void setPressKey(QWidget* button, const QKeySequence& key);

// Names combo for a screen reader by its caption (name), its chosen entry read as its value.
// Called before the combo box is first shown.
void setComboName(QComboBox* combo, const QString& name);
