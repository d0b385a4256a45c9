#pragma once

#include "midi/engine/engine.h"

#include <string>

// The engine's facts about its output in the player's words: the problem the window's error
// box shows (plain words with no trailing "."), and the lines of the program's log.

// "" for no problem.
std::string outputProblemText(const midi::OutputProblem& problem);
// One line for stderr, without "tonvik: " and the newline.
std::string outputEventText(const midi::OutputEvent& event);

// Why a switch to the choice's MIDI port cannot be made, by what the MIDI servers answered
// when asked for their inputs: no server runs, or one asked before the one that answers does
// not answer (opening a port would wait for it). "" when the port can open.
std::string portUnreachableText(const midi::OutputChoice& choice, const midi::MidiInputs& inputs);
