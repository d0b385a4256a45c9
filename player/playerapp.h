#pragma once

#include "platform/deviceoptions.h"

#include <QString>

// Runs the player: the application, its windows and the event loop. file is the first
// command-line argument taken whole (empty: ask with the open dialog). Returns the exit code.
int runPlayer(int& argc, char** argv, const QString& file, const DeviceOptions& options);
