#pragma once

// The panel is painted, so a screen reader would hear nothing of it. These interfaces tell
// assistive technology (AT-SPI on Linux) what the painted controls say and do:
// - an LED display is static text whose name is its caption; a title set as the label of a
//   display (setLabelFor) is announced with it;
// - a flat picture button is a button named by its hint, with a press action that clicks it.
// installAccessibility() adds the factory once, before the first window is shown.
class QString;
class QWidget;

void installAccessibility();

// Marks title as the label of field, for the relations a screen reader follows.
void setLabelFor(QWidget* title, QWidget* field);

// A passing message of speaker for a screen reader: a notification, a child of speaker,
// that shows with text until endAnnouncement (or the next announce) hides it.
void announce(QWidget* speaker, const QString& text);
void endAnnouncement(QWidget* speaker);
