#pragma once

#include "midi/lyrics.h"
#include "midi/outputchoice.h"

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

// What the device control drives: the real sequencer device, or a fake in tests.
// Times are milliseconds from the start of the song.
class MediaDevice {
public:
    virtual ~MediaDevice() = default;
    // Opens a file, or the device with no song when fileName is empty. Throws DeviceError.
    virtual void open(const std::string& fileName) = 0;
    virtual void close() = 0;
    // Starts playing from the current position, or from fromMs; returns at once.
    // false: the device refused.
    virtual bool play(std::optional<std::int64_t> fromMs) = 0;
    virtual bool pause() = 0;       // returns once paused
    virtual bool resume() = 0;
    virtual bool stop() = 0;        // returns once silent; keeps the position
    virtual bool seekToStart() = 0;
    // Moves to ms within the song (clamped to it): a playing song plays on from there, a
    // paused one stays paused there, a stopped one does not move. false: it did not move.
    virtual bool seekMs(std::int64_t ms) = 0;
    virtual int mode() const = 0;   // PlayerMode
    virtual std::int64_t positionMs() const = 0;
    virtual std::int64_t lengthMs() const = 0;
    // The song's own title (its first track name, as the file has it); empty when the
    // song has none or no song is open.
    virtual std::string title() const = 0;
    // The open song's words, with its title and author (midi::readLyrics); null when no
    // song is open.
    virtual std::shared_ptr<const midi::Lyrics> lyrics() const { return {}; }
    // listener is called, on any thread, after the mode changes or a song ends; hand the
    // news to your own thread from there. Replacing or clearing it waits for a call that
    // is running, so once this returns the old listener is never called again.
    virtual void setStateListener(std::function<void()> listener) = 0;
    // Why nothing has been heard for a while (the sound server or the MIDI port gone);
    // plain words with no trailing "."; empty while the output plays.
    virtual std::string outputProblem() const { return {}; }
    // How many times a song has played to its end; a listener compares it with the count it
    // saw last. Any thread.
    virtual std::uint64_t endedCount() const { return 0; }
    // Whether a song goes on from its loop start (or its beginning) instead of ending.
    virtual void setLooping(bool on) { (void)on; }
    // What plays the songs, and a switch to another output: a playing song goes on from the
    // same place. setOutput throws DeviceError (a SoundFont that cannot be loaded, a device
    // that has no outputs to choose), and then nothing has changed.
    // The listener's own hand on the music, kept across songs and outputs. Volume is 0..1 of
    // the player's full level; tempo a factor of the song's own (0.5..2; positions and
    // lengths stay in the song's own time); transpose in semitones (-12..12, drum parts
    // never moved). Channels count 0..15.
    virtual void setVolume(double volume) { (void)volume; }
    virtual void setTempo(double factor) { (void)factor; }
    virtual void setTranspose(int semitones) { (void)semitones; }
    virtual void setChannelMuted(int channel, bool muted) { (void)channel; (void)muted; }
    virtual void setChannelSolo(int channel, bool solo) { (void)channel; (void)solo; }
    // How loud the channel's notes are now, 0..1 (the velocity of its last notes, falling
    // back as they end); for a meter. Any thread.
    virtual float channelLevel(int channel) const { (void)channel; return 0.0f; }
    // The name of the program the channel plays (the SoundFont's preset, or the General MIDI
    // name on a MIDI port); empty when none is known.
    virtual std::string channelProgramName(int channel) const { (void)channel; return {}; }
    virtual midi::OutputChoice output() const { return {}; }
    virtual void setOutput(const midi::OutputChoice& choice)
    {
        (void)choice;
        throw DeviceError("The device has no outputs to choose");
    }
};
