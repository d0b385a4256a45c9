#pragma once

#include "midi/base/hand.h"
#include "midi/base/lyrics.h"
#include "midi/base/outputchoice.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

// The device error. Its message is plain words with no trailing ".".
class DeviceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What a song put in place is, as the device read it: everything the core shows of a song
// comes from here once, so that nothing asks the device again.
struct OpenedSong {
    // The SHA-256 of the file's bytes, in lower-case hex; empty when the device does not
    // know it. The core remembers a song's tempo and transpose by it.
    std::string contentHash{};
    // The song's own title (its karaoke title, else its first track name), as the file
    // has it; empty when it has none.
    std::string title{};
    // The song's words, with their title and author; never null.
    std::shared_ptr<const midi::Lyrics> lyrics = std::make_shared<const midi::Lyrics>();
    // How many songs had played to their end when this one was put in place.
    std::uint64_t endedCount = 0;
};

// The listener's hand as the device takes it: all of it at once, already in range.
struct HandState {
    midi::hand::Volume volume{};
    midi::hand::Tempo tempo{};
    midi::hand::Transpose transpose{};
    midi::hand::Channels muted = 0;
    midi::hand::Channels solo = 0;
    midi::hand::Effect reverb = midi::hand::defaultReverb;
    midi::hand::Effect chorus = midi::hand::defaultChorus;
    bool operator==(const HandState&) const = default;
};

// The one seam between the player and the sound: the core drives playback through it, the
// engine-backed device implements it, and tests fake it. Times are milliseconds from the
// start of the song. GUI thread, but where a member says otherwise.
class Playback {
public:
    virtual ~Playback() = default;
    // Starts the device (its synthesiser and output) and puts the file in place, stopped at
    // its start; with an empty fileName it only starts the device and takes any song away.
    // The file is read once. A file that cannot be read leaves the song in place as it was.
    // Throws DeviceError.
    virtual OpenedSong open(const std::string& fileName) = 0;
    virtual void close() = 0;
    // Starts playing from the current position, or from fromMs; returns at once.
    // false: the device refused.
    virtual bool play(std::optional<std::int64_t> fromMs) = 0;
    virtual bool pause() = 0;  // returns once paused
    virtual bool resume() = 0;
    virtual bool stop() = 0;   // returns once silent; keeps the position
    virtual bool seekToStart() = 0;
    // Moves to ms within the song (clamped to it): a playing song plays on from there, a
    // paused one stays paused there, a stopped one does not move. false: it did not move.
    virtual bool seekMs(std::int64_t ms) = 0;
    // Moves by deltaMs (back when negative) from where the song is heard when the device gets
    // there, clamped to the song, as seekMs otherwise; by 0 nothing changes, and what plays
    // plays on untouched. false: it did not move (or, by 0, could not have).
    virtual bool seekByMs(std::int64_t deltaMs) = 0;
    virtual int mode() const = 0;  // PlayerMode
    virtual std::int64_t positionMs() const = 0;
    virtual std::int64_t lengthMs() const = 0;
    // listener is called, on any thread, after the mode changes or a song ends; hand the
    // news to your own thread from there. Replacing or clearing it waits for a call that
    // is running, so once this returns the old listener is never called again.
    virtual void setStateListener(std::function<void()> listener) = 0;
    // Why nothing has been heard for a while (the sound server or the MIDI port gone);
    // plain words with no trailing "."; empty while the output plays.
    virtual std::string outputProblem() const = 0;
    // How many times a song has played to its end; a listener compares it with the count it
    // saw last. Any thread.
    virtual std::uint64_t endedCount() const = 0;
    // Whether a song goes on from its loop start (or its beginning) instead of ending.
    virtual void setLooping(bool on) = 0;
    // The listener's hand on the music; the device holds no copy of its own: a device that
    // has not started yet takes it from the next call after its first open.
    virtual void setHand(const HandState& hand) = 0;
    // How loud the channel's notes are now, 0..1 (the velocity of its last notes, falling
    // back as they end); for a meter. Any thread.
    virtual float channelLevel(int channel) const = 0;
    // The name of the program the channel plays (the SoundFont's preset, or the General MIDI
    // name on a MIDI port); empty when none is known.
    virtual std::string channelProgramName(int channel) const = 0;
    // What plays the songs, and a switch to another output: a playing song goes on from the
    // same place. setOutput throws DeviceError (a SoundFont that cannot be loaded), and then
    // nothing has changed.
    virtual midi::OutputChoice output() const = 0;
    virtual void setOutput(const midi::OutputChoice& choice) = 0;
};
