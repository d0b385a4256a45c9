#pragma once

#include "midi/base/outputchoice.h"

#include <string>

// How the real sequencer device is set up: the output chosen (by the command line or the
// settings store) and the audio driver.
struct DeviceOptions {
    midi::OutputChoice output;
    std::string audioDriver{};  // empty: PulseAudio, then ALSA, SDL2, JACK; or "null"
    // Whether a bank beside a song plays it (see midi::bankBeside).
    bool banksBeside = true;
};
