#pragma once

#include "platform/mediaplayer.h"

#include <memory>
#include <string>

namespace midi {
class AudioOutput;
class Sequencer;
class Synth;
} // namespace midi

// The real sequencer device: our Sequencer playing through FluidSynth to an audio driver.
// The synthesiser, its SoundFont and the audio output are set up by the first open and
// then kept for the device's life, so that a new song starts at once; closing a song only
// takes the song away. GUI thread only.
class SequencerDevice : public MediaDevice {
public:
    explicit SequencerDevice(DeviceOptions options);
    ~SequencerDevice() override;

    void open(const std::string& fileName) override;
    void close() override;
    bool play(std::optional<std::int64_t> fromMs) override;
    bool pause() override;
    bool resume() override;
    bool stop() override;
    bool seekToStart() override;
    int mode() const override;
    std::int64_t positionMs() const override;
    std::int64_t lengthMs() const override;

    // The audio driver in use ("pulseaudio", "null", ...); empty before the first open.
    std::string driverName() const;

private:
    void start();

    DeviceOptions m_options;
    // In creation order: the output's callbacks use the sequencer, which uses the synth.
    std::unique_ptr<midi::Synth> m_synth;
    std::unique_ptr<midi::Sequencer> m_sequencer;
    std::unique_ptr<midi::AudioOutput> m_output;
};
