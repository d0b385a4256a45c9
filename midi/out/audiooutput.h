#pragma once

#include "midi/out/output.h"

#include <memory>
#include <string>
#include <vector>

namespace midi {

class Sequencer;
class Synth;

// Sets what the audio libraries read from the environment: no JACK server is ever started
// by trying JACK, and PulseAudio streams carry the role "music" (unless the user's own
// environment says otherwise). Call at the start of main, before any thread exists:
// changing the environment while another thread reads it can crash the program.
void prepareAudioEnvironment();

// An output of sound: a FluidSynth audio driver, or our own PulseAudio stream, calls back
// for each period and the sequencer renders into it through the built-in synthesiser;
// "null" is our own thread that renders at the same pace and throws the sound away, for
// machines without audio. Its callbacks play nothing until start().
class AudioOutput : public Output {
public:
    // Opens one driver ("null" included). Throws OutputError saying why it failed.
    static std::unique_ptr<AudioOutput> openDriver(Synth& synth, Sequencer& sequencer, const std::string& driverName);
    // Opens the named driver, or by default the first of defaultAudioDrivers() that opens.
    // Throws OutputError saying which drivers were tried and why each failed.
    static std::unique_ptr<Output> open(Synth& synth, Sequencer& sequencer, const std::string& driverName);
    // Opens the first of these drivers that opens (by the table of outputs). Throws
    // OutputError naming each with why it failed.
    static std::unique_ptr<Output> openFirst(Synth& synth, Sequencer& sequencer,
                                             const std::vector<std::string>& drivers);

    int sampleRate() const override { return m_sampleRate; }

    // Frames in one audio period (46 ms), and periods in the output's buffer: large enough
    // that the process wakes up rarely and rides out a busy machine, short enough that Stop
    // is silent within 100 ms (PulseAudio's stream holds two periods, and replaces them when
    // the sound is broken off).
    static constexpr int periodFrames = 2048;
    static constexpr int periodCount = 2;

    // The client name of the JACK audio driver.
    static constexpr const char* jackClientName = "Tonvik";

    bool takesAnotherSynth() const override { return m_takesAnotherSynth; }

protected:
    explicit AudioOutput(std::string driverName, int sampleRate = 0, bool takesAnotherSynth = false)
        : Output(std::move(driverName), OutputKind::Audio), m_sampleRate(sampleRate),
          m_takesAnotherSynth(takesAnotherSynth)
    {
    }

private:
    int m_sampleRate;
    bool m_takesAnotherSynth;
};

} // namespace midi
