#pragma once

#include <string>

// How the real sequencer device is set up, from the command line.
struct DeviceOptions {
    std::string soundFont;    // empty: the system's General MIDI SoundFont
    std::string audioDriver;  // empty: PulseAudio, then ALSA, SDL2, JACK; or "null"
};
