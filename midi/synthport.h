#pragma once

#include "midi/song.h"

#include <cstdint>
#include <span>

namespace midi {

// What the sequencer plays into: the FluidSynth synthesiser, or a recorder in tests.
// Every call comes either from the audio callback or from the GUI thread while the
// sequencer holds the callback off, so an implementation never sees two at once.
class SynthPort {
public:
    virtual ~SynthPort() = default;

    // One channel message or SysEx of the song; sysex holds the SysEx body without F0.
    virtual void send(const Event& event, std::span<const std::uint8_t> sysex) = 0;
    // Ends every sound at once and puts the synth back to its power-on state: sustain and
    // sostenuto up and All Notes Off on all 16 channels, a reset (programs, controllers,
    // pitch bend; reverb and chorus emptied), then All Sound Off on all 16 channels.
    // Nothing sounds after the next rendered block.
    virtual void silence() = 0;
    // Sustain and sostenuto up and All Notes Off on all 16 channels: notes end with their
    // own release (the end of a song).
    virtual void releaseAll() = 0;
    // Renders frames of stereo audio and adds them into left and right.
    virtual void render(int frames, float* left, float* right) = 0;
    virtual int activeVoices() const = 0;
};

} // namespace midi
