#pragma once

#include <QString>

// Starts a command line as a process of its own, split as Windows splits command lines
// (double quotes group blanks), with no shell. Never waits and reports nothing.
void launchCommandLine(const QString& commandLine);
