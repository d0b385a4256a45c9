#pragma once

#include "player/commandline.h"

// Runs the player: the application, its windows, the remote and the event loop. line.file
// is the first command-line argument taken whole (empty: ask with the open dialog); when a
// player runs already, it is handed the file instead (see player/singleinstance.h).
// Returns the exit code.
int runPlayer(int& argc, char** argv, const CommandLine& line);
