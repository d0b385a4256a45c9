#pragma once

#include <memory>
#include <string>
#include <vector>

namespace midi {

class Sequencer;
class Synth;

// Drives a sequencer from an audio clock: a FluidSynth audio driver calls back for each
// period and the sequencer renders into it; "null" is our own thread that renders at the
// same pace and throws the sound away, for machines without audio.
// Created and destroyed on the GUI thread; the callbacks start as soon as it exists and have
// ended when the destructor returns.
class AudioOutput {
public:
    virtual ~AudioOutput() = default;
    const std::string& driverName() const { return m_driverName; }

    // Opens the named driver, or by default the first of defaultDrivers that opens.
    // Throws SynthError saying which drivers were tried and why each failed.
    static std::unique_ptr<AudioOutput> open(Synth& synth, Sequencer& sequencer,
                                             const std::string& driverName);

    static const std::vector<std::string> defaultDrivers;

    // Frames in one audio period (46 ms), and periods in the output's buffer: large enough
    // that the process wakes up rarely and rides out a busy machine, short enough that Stop
    // is silent within 100 ms (PulseAudio keeps about one period queued).
    static constexpr int periodFrames = 2048;
    static constexpr int periodCount = 2;

protected:
    explicit AudioOutput(std::string driverName) : m_driverName(std::move(driverName)) {}

private:
    std::string m_driverName;
};

} // namespace midi
