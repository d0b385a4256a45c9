#pragma once

#include "playback/deviceoptions.h"
#include "core/playback.h"

#include <cstdint>
#include <memory>
#include <string>

namespace midi {
class Engine;
}

// The real sequencer device: a thin adapter over the MIDI engine, in the device control's
// terms (milliseconds, its mode numbers, its error texts). The engine, with its SoundFont
// and audio output, is set up by the first open and then kept for the device's life, so
// that a new song starts at once; closing a song only takes the song away. GUI thread only.
class SequencerDevice : public Playback {
public:
    explicit SequencerDevice(DeviceOptions options);
    ~SequencerDevice() override;

    OpenedSong open(const std::string& fileName) override;
    void close() override;
    bool play(std::optional<std::int64_t> fromMs) override;
    bool pause() override;
    bool resume() override;
    bool stop() override;
    bool seekToStart() override;
    bool seekMs(std::int64_t ms) override;
    bool seekByMs(std::int64_t deltaMs) override;
    int mode() const override;
    std::int64_t positionMs() const override;
    std::int64_t lengthMs() const override;
    void setStateListener(std::function<void()> listener) override;
    std::string outputProblem() const override;
    std::uint64_t endedCount() const override;
    void setLooping(bool on) override;
    void setHand(const HandState& hand) override;
    float channelLevel(int channel) const override;
    std::string channelProgramName(int channel) const override;
    midi::OutputChoice output() const override;
    void setOutput(const midi::OutputChoice& choice) override;

    // Makes the engine (the synthesiser with its SoundFont, the longest part of the first
    // open) without opening an output. Reads nothing from the environment, so it may run
    // while the application object starts; the first open then only opens the output.
    // Throws DeviceError.
    void prepare();

    // The audio driver in use ("pulseaudio", "null", ...); empty before the first open.
    std::string driverName() const;
    // The engine, once the first open has made it; null before.
    midi::Engine* engine() const { return m_engine.get(); }

private:
    void start();

    DeviceOptions m_options;
    std::function<void()> m_listener;  // handed to the engine, also to one made later
    std::unique_ptr<midi::Engine> m_engine;
    bool m_looping = false;
};

// The real sequencer device (FluidSynth).
std::unique_ptr<Playback> makeSequencerDevice(const DeviceOptions& options);
