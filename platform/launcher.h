#pragma once

#include <QString>
#include <QStringList>

// Starts a command line as a process of its own, split as Windows splits command lines
// (double quotes group blanks), with no shell. Never waits and reports nothing.
void launchCommandLine(const QString& commandLine);

// The longest command line started, in characters; a longer one is not started, since
// cutting it short could start a different command.
inline constexpr qsizetype maxCommandLineChars = 512;

// launchCommandLine, telling whether a process was started.
bool startCommandLine(const QString& commandLine);

// startCommandLine, telling why nothing was started: an empty text when the program started,
// else the reason ("No such file or directory", "Permission denied", ...).
QString tryStartCommandLine(const QString& commandLine);

// The desktop's usual volume controls, each a program and its arguments, in the order they
// are tried when no volume control is chosen: pavucontrol, pwvucontrol, pavucontrol-qt, then
// the sound settings of GNOME and of KDE Plasma.
const QList<QStringList>& desktopVolumeControls();

// The first of desktopVolumeControls whose program is found on PATH, its program as the full
// path; empty when none is installed.
QStringList findDesktopVolumeControl();

// Starts a program with its arguments, as they are, detached and without a shell; an empty
// text when it started, else the reason.
QString tryStartProgram(const QString& program, const QStringList& arguments);

// The program and its arguments as the Windows rules split a command line: blanks (space,
// tab) separate; double quotes group blanks and are dropped; in arguments after the
// program, 2n backslashes before a quote give n backslashes and the quote acts, 2n+1 give n
// backslashes and a literal quote, "" inside quotes gives a literal quote, and other
// backslashes are plain. In the program name backslashes are always plain.
QStringList splitWindowsCommandLine(const QString& commandLine);
