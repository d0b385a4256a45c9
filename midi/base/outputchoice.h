#pragma once

#include "midi/base/midireset.h"

#include <string>

namespace midi {

// What plays the song: the built-in synthesiser with a SoundFont, or a JACK MIDI port, and
// the reset a port is sent before a song plays from its start. One type for every place
// that holds the choice: the command line, the settings store, the settings dialog and the
// engine.
struct OutputChoice {
    std::string soundFont{};  // empty: the system's General MIDI SoundFont
    // Empty: the built-in synthesiser. unconnectedPort: our own JACK MIDI port, left for a
    // patchbay to connect. Anything else: the full name of the JACK MIDI input to play to.
    std::string midiOut{};
    StartReset startReset = StartReset::GM;

    static constexpr const char* unconnectedPort = "jack";
    bool usesSynth() const { return midiOut.empty(); }
    // The JACK port to connect to; empty for our own port left unconnected.
    std::string portTarget() const { return midiOut == unconnectedPort ? std::string() : midiOut; }
    bool operator==(const OutputChoice&) const = default;
};

} // namespace midi
