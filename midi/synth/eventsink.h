#pragma once

#include "midi/base/song.h"

#include <cstdint>
#include <span>

namespace midi {

// What the sequencer plays into: the FluidSynth synthesiser, a MIDI port, or a recorder in
// tests. Calls come from whichever thread runs the sequencer's clock, one at a time.
// frameOffset is the frame inside the block being processed where the message is due; a
// sink that renders its own sound (the synthesiser) can ignore it, since the sequencer
// renders up to that frame before it sends.
class EventSink {
public:
    virtual ~EventSink() = default;

    // One channel message or SysEx of the song; sysex holds the SysEx body without F0.
    virtual void send(const Event& event, std::span<const std::uint8_t> sysex, int frameOffset) = 0;
    // A message the player sends of its own accord rather than at its time in the song: the
    // settings a chase sends again, the note-offs and controller resets of a jump back to a
    // loop's start. A port paces these, with its own silence(), releaseAll() and
    // startOfSong(), to what a MIDI cable carries; by default they go as send() does.
    virtual void sendOwn(const Event& event, std::span<const std::uint8_t> sysex, int frameOffset)
    {
        send(event, sysex, frameOffset);
    }
    // Ends every sound at once and puts the receiver back to its power-on state: sustain and
    // sostenuto up and All Notes Off on all 16 channels, a reset (programs, controllers,
    // pitch bend, bank-select mode), then All Sound Off on all 16 channels.
    virtual void silence(int frameOffset) = 0;
    // Sustain and sostenuto up and All Notes Off on all 16 channels: notes end with their
    // own release (the end of a song).
    virtual void releaseAll(int frameOffset) = 0;
    // Puts the receiver in the state a song expects at its start, before a song plays from
    // its beginning that does not open with a reset of its own. The synthesiser is already
    // in it after silence(); a MIDI port sends the reset its user chose.
    virtual void startOfSong(int frameOffset) { (void)frameOffset; }
    // Whether messages of the player's own still wait to go out: a song that starts or goes
    // on after a chase waits for them, so that its first notes find the receiver set up.
    virtual bool ownPending() const noexcept { return false; }

    // The clock's thread brackets every block in which it may send with these (a sink that
    // writes into the clock's own buffer takes it here). Sends outside a block come from
    // the command thread while no clock runs.
    virtual void beginBlock(int frames) noexcept { (void)frames; }
    virtual void endBlock() noexcept {}

    // The receiver behind the sink may be a new one (a new connection): whatever waits to
    // be sent and whatever the sink remembers as sounding is forgotten. Called by the
    // sequencer when it is handed the sink, while it holds the song.
    virtual void receiverChanged() noexcept {}
};

// Takes whatever it is sent and lets it go: the sink of a sequencer that has nothing to
// play to.
class DiscardingSink final : public EventSink {
public:
    void send(const Event&, std::span<const std::uint8_t>, int) override {}
    void silence(int) override {}
    void releaseAll(int) override {}
};

// What makes the sound the sequencer's clock counts: FluidSynth, or a stand-in in tests.
// Called from the clock's thread only.
class Renderer {
public:
    virtual ~Renderer() = default;

    // Renders frames of stereo audio and adds them into left and right.
    virtual void render(int frames, float* left, float* right) = 0;
    virtual int activeVoices() const = 0;
};

} // namespace midi
