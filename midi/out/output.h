#pragma once

#include "midi/base/midireset.h"
#include "midi/synth/synth.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace midi {

class PortSink;
class Sequencer;

// An output could not be opened, or stopped. what() is plain words with no trailing ".".
class OutputError : public SynthError {
public:
    using SynthError::SynthError;
};

// Marks one block of an output's callback, from its start to its end, for a probe that a test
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
        if (m_open.load() && !m_closed.load())
            return true;
        m_inside.store(false);
        return false;
    }
    void leave() noexcept { m_inside.store(false); }
    // Lets callbacks in: until then they count, and play nothing.
    void open() noexcept { m_open.store(true); }
    // Waits for a callback that is inside to leave: one block of work at the most.
    void close() noexcept;
    bool closed() const noexcept { return m_closed.load(); }

private:
    std::atomic<bool> m_open{false};
    std::atomic<bool> m_closed{false};
    std::atomic<bool> m_inside{false};
};

// What an output plays to: sound, rendered by the built-in synthesiser, or MIDI bytes for
// a port of another program.
enum class OutputKind { Audio, MidiPort };

// One output, whatever it plays to: it owns its clock (a driver's or server's callback, or a
// thread of its own) and says which sink the sequencer plays into. Made by makeOutput() from
// the table of outputs; the engine hands the sequencer the sink and then starts the output:
// only then do its callbacks run the sequencer.
// Created and destroyed on one thread (the GUI's, or the engine's watchdog). Closing a
// driver whose server hangs waits as long as the server does: release() lets an output go
// without waiting for it.
class Output {
public:
    virtual ~Output() = default;
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    // The row of the table it was made from ("pulseaudio", "null", "jack-midi", ...).
    const std::string& driverName() const { return m_driverName; }
    OutputKind kind() const { return m_kind; }
    // The rate its clock counts frames at.
    virtual int sampleRate() const = 0;
    // From now on its callbacks run the sequencer. Called by the engine once the sequencer
    // has the output's sink.
    void start() noexcept { m_gate.open(); }

    // Cuts the callbacks off from the sequencer: once this returns none is inside and none
    // will enter again; the driver runs on, playing nothing, until the output goes. Waits for
    // one block of work at the most.
    void cutOff() noexcept { m_gate.close(); }
    // What sound servers and volume mixers show for the stream: the song's title, or empty
    // with no song in place. Only on the thread that owns the output; by default nothing.
    virtual void setMediaTitle(const std::string& title) { (void)title; }
    // Whether the synthesiser behind the sequencer may be replaced while this output runs
    // (Sequencer::swapSink), so that a new SoundFont needs no new output: true for an output
    // that only asks the sequencer for sound, false for a driver set up with the synthesiser's
    // own settings, which is opened anew with the new one.
    virtual bool takesAnotherSynth() const { return false; }

    // Counts the callbacks, including the naps of an idle output: a count that stands still
    // means the driver has stopped calling (its server went away). Any thread.
    std::uint64_t callbacks() const { return m_callbacks.load(); }

    // Cuts the output's callbacks off from the sequencer at once and closes the driver on a
    // thread of its own, which owns the output from then on and may end soon, late or never.
    // Waits up to `grace` for it to end; true when it has.
    static bool release(std::unique_ptr<Output> output, std::chrono::milliseconds grace);
    // How many released outputs are still closing. Any thread.
    static int stillClosing();

protected:
    Output(std::string driverName, OutputKind kind) : m_driverName(std::move(driverName)), m_kind(kind) {}
    void countCallback() noexcept { m_callbacks.fetch_add(1, std::memory_order_relaxed); }
    CallbackGate& gate() noexcept { return m_gate; }
    // Called by release() once the gate is closed, while the sequencer still exists: an
    // output whose callback sleeps while nothing plays wakes it here, so that its driver
    // closes without waiting for the nap to end.
    virtual void wakeCutOff() noexcept {}

private:
    std::string m_driverName;
    OutputKind m_kind;
    CallbackGate m_gate;
    std::atomic<std::uint64_t> m_callbacks{0};
};

// Where a MIDI port output's named target stands.
enum class PortTargetState {
    None,          // no target: our port is left for a patchbay
    Connected,     // connected to it, by us or by anyone else
    Missing,       // no port of that name
    NotMidiInput,  // the port exists but is not a MIDI input (an audio port, an output)
};
using JackTargetState = PortTargetState;

// What the engine does with the song after a port output's look at its target.
enum class PortVerdict {
    Play,   // the target is connected, or there is none: the clock runs
    Hold,   // the target is not connected: the song stands still at its place
    Chase,  // the target is connected again after a hold: the song is chased anew on it
};

// An output that plays MIDI bytes to a port of a MIDI server (JACK, PipeWire). Its process
// callback is the clock; it plays into a sink of its own, made with it and gone with it,
// which the engine hands the sequencer (and takes back from it before it lets the output
// go: Output::release). With a named target it
// connects to it and keeps it connected; while the target is not connected the song stands
// still, and it is chased anew once it is.
class PortOutput : public Output {
public:
    // Our port's full name, as the server shows it.
    virtual std::string portName() const = 0;
    // True once the server has shut the client down. Any thread.
    virtual bool serverGone() const = 0;
    // Looks at the target when the server told of a change, or a second has passed since
    // the last look, connects when it can, and says what the song does now. Only on the
    // thread that owns the output; cheap between looks.
    virtual PortVerdict keepConnected() = 0;
    // Lets the callbacks play again after a hold; the engine calls it once the sequencer
    // has been handed the sink anew (the chase).
    virtual void endHold() = 0;
    // What the sequencer plays into while this output is the clock. It lives as long as the
    // output does; its start reset may be set from any thread.
    virtual PortSink& sink() = 0;
    // Where the target stood at the last keepConnected(). Any thread.
    PortTargetState targetState() const { return m_state.load(); }
    // Since when the named target has not been connected; nullopt while it is connected or
    // there is none. Only on the thread that calls keepConnected().
    std::optional<std::chrono::steady_clock::time_point> targetMissingSince() const { return m_missingSince; }
    const std::string& target() const { return m_target; }
    // Whether the song stands still for the target. Any thread.
    bool holding() const { return m_hold.load(); }

protected:
    PortOutput(std::string driverName, std::string target)
        : Output(std::move(driverName), OutputKind::MidiPort), m_target(std::move(target))
    {
        m_hold.store(!m_target.empty());
        m_state.store(m_target.empty() ? PortTargetState::None : PortTargetState::Missing);
    }

    std::string m_target;
    std::atomic<bool> m_hold{false};  // the target is not connected: the callbacks play nothing
    std::atomic<PortTargetState> m_state{PortTargetState::None};
    std::optional<std::chrono::steady_clock::time_point> m_missingSince;
};

// What an output is made with: the sequencer it clocks, the synthesiser an audio output
// renders, and for a port output the port it connects to (empty: left unconnected) and the
// reset its sink sends before a song plays from its start.
struct OutputPlace {
    Sequencer& sequencer;
    Synth* synth = nullptr;
    std::string portTarget{};
    StartReset startReset = StartReset::GM;
};

// One row of the table of outputs.
struct OutputRow {
    std::string_view name;
    OutputKind kind;
    std::string_view description;
    // Opens it; throws OutputError (or a kind of it) saying why not.
    std::unique_ptr<Output> (*make)(const OutputPlace& place);
};

// Every output this build knows: the audio drivers in the order they are tried, the null
// clock, then the MIDI port outputs in the order they are tried.
const std::vector<OutputRow>& outputTable();
const OutputRow* findOutput(std::string_view name);
// Makes the named output. Throws OutputError: an unknown name, or why it did not open.
std::unique_ptr<Output> makeOutput(std::string_view name, const OutputPlace& place);

} // namespace midi
