#pragma once

#include <string>

// How the real sequencer device is set up, from the command line.
struct DeviceOptions {
    std::string soundFont;    // empty: the system's General MIDI SoundFont
    std::string audioDriver;  // empty: PulseAudio, then ALSA, SDL2, JACK; or "null"
    // Empty: the built-in synthesiser; "jack": our own JACK MIDI port, unconnected; else the
    // full name of a JACK MIDI input to play to.
    std::string midiOut{};
    std::string startReset = "gm";  // what a port is sent at the start: none, gm, gs or xg
};
