#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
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

// Marks one block of an audio callback, from its start to its end, for a probe that a test
// preloads into the program to count what the callback does on its thread (allocations,
// lock waits). Without the probe it costs a test of two null pointers.
class AudioBlockMark {
public:
    AudioBlockMark() noexcept;
    ~AudioBlockMark();
    AudioBlockMark(const AudioBlockMark&) = delete;
    AudioBlockMark& operator=(const AudioBlockMark&) = delete;
};

// The line between an output's callbacks and what they play from (the sequencer, and the
// synthesiser or MIDI sink behind it). A callback enters before it touches any of that and
// leaves after; the owner closes the gate to let the output go: once close() returns, no
// callback is inside and none will enter again, however long the driver itself takes to
// end. One callback thread at a time.
class CallbackGate {
public:
    bool enter() noexcept
    {
        m_inside.store(true);
        if (!m_closed.load())
            return true;
        m_inside.store(false);
        return false;
    }
    void leave() noexcept { m_inside.store(false); }
    // Waits for a callback that is inside to leave: one block of work at the most.
    void close() noexcept;
    bool closed() const noexcept { return m_closed.load(); }

private:
    std::atomic<bool> m_closed{false};
    std::atomic<bool> m_inside{false};
};

// Drives a sequencer from an audio clock: a FluidSynth audio driver calls back for each
// period and the sequencer renders into it; "null" is our own thread that renders at the
// same pace and throws the sound away, for machines without audio.
// Created and destroyed on one thread (the GUI's, or the engine's watchdog); the callbacks
// start as soon as it exists and have ended when the destructor returns. Closing a driver
// whose sound server hangs waits as long as the server does: release() lets an output go
// without waiting for it.
class AudioOutput {
public:
    virtual ~AudioOutput() = default;
    const std::string& driverName() const { return m_driverName; }

    // Opens the named driver, or by default the first of defaultDrivers that opens.
    // Throws SynthError saying which drivers were tried and why each failed.
    static std::unique_ptr<AudioOutput> open(Synth& synth, Sequencer& sequencer,
                                             const std::string& driverName);
    // Opens the first of these drivers that opens. Throws SynthError.
    static std::unique_ptr<AudioOutput> openFirst(Synth& synth, Sequencer& sequencer,
                                                  const std::vector<std::string>& drivers);

    static const std::vector<std::string> defaultDrivers;

    // Cuts the output's callbacks off from the sequencer at once and closes the driver on a
    // thread of its own, which owns the output from then on and may end soon, late or never.
    // Waits up to `grace` for it to end; true when it has.
    static bool release(std::unique_ptr<AudioOutput> output, std::chrono::milliseconds grace);
    // How many released outputs are still closing. Any thread.
    static int stillClosing();

    // Counts the callbacks, including the naps of an idle output: a count that stands still
    // means the driver has stopped calling (its sound server went away). Any thread.
    std::uint64_t callbacks() const { return m_callbacks.load(); }

    // Frames in one audio period (46 ms), and periods in the output's buffer: large enough
    // that the process wakes up rarely and rides out a busy machine, short enough that Stop
    // is silent within 100 ms (PulseAudio keeps about one period queued).
    static constexpr int periodFrames = 2048;
    static constexpr int periodCount = 2;

protected:
    explicit AudioOutput(std::string driverName) : m_driverName(std::move(driverName)) {}
    void countCallback() noexcept { m_callbacks.fetch_add(1, std::memory_order_relaxed); }
    CallbackGate& gate() noexcept { return m_gate; }

private:
    std::string m_driverName;
    CallbackGate m_gate;
    std::atomic<std::uint64_t> m_callbacks{0};
};

} // namespace midi
