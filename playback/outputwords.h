#pragma once

#include "midi/engine/engine.h"

#include <string>

// The engine's facts about its output in the player's words: the problem the window's error
// box shows (plain words with no trailing "."), and the lines of the program's log.

// "" for no problem.
std::string outputProblemText(const midi::OutputProblem& problem);
// One line for stderr, without "tonvik: " and the newline.
std::string outputEventText(const midi::OutputEvent& event);
