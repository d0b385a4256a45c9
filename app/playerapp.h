#pragma once

#include "app/commandline.h"

#include <QLocale>

class QTranslator;

// Runs the player: the application, its windows, the remote and the event loop. line.file
// is the first command-line argument taken whole (empty: ask with the open dialog); when a
// player runs already, it is handed the file instead (see player/singleinstance.h).
// Returns the exit code.
int runPlayer(int& argc, char** argv, const CommandLine& line);

// Installs Qt's own translations (its buttons, file dialog and other standard texts) for the
// language of locale, from Qt's translations folder: the "qt" catalogue, else "qtbase". The
// program's own texts stay as they are. Returns the translator, which the application
// owns, or nullptr when there is none for that language. Needs the application object.
QTranslator* installQtTranslations(const QLocale& locale = QLocale());
