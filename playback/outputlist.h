#pragma once

#include "core/outputsetting.h"

// Fills what the settings dialog asks of the outputs beside the player's own answers (the
// current choice and the switch, which the core gives): the default SoundFont, the MIDI
// inputs to play to, and whether a SoundFont loads.
void addOutputFacts(OutputHooks& hooks);
