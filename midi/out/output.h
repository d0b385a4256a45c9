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
    // The frames it has taken from the sequencer and not yet played to the listener (a sound
    // server's queue), as its callback last measured them; 0 where the driver does not say.
    // The sequencer is told the same (Sequencer::setHeldFrames). Any thread.
    std::int64_t heldFrames() const { return m_heldFrames.load(std::memory_order_relaxed); }

    // Cuts the output's callbacks off from the sequencer at once and closes the driver on a
    // thread of its own, which owns the output from then on and may end soon, late or never.
    // Waits up to `grace` for it to end; true when it has.
    static bool release(std::unique_ptr<Output> output, std::chrono::milliseconds grace);
    // How many released outputs are still closing. Any thread.
    static int stillClosing();

protected:
    Output(std::string driverName, OutputKind kind) : m_driverName(std::move(driverName)), m_kind(kind) {}
    void countCallback() noexcept { m_callbacks.fetch_add(1, std::memory_order_relaxed); }
    void holdFrames(std::int64_t frames) noexcept { m_heldFrames.store(frames, std::memory_order_relaxed); }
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
    std::atomic<std::int64_t> m_heldFrames{0};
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
    // Whether it is tried, in the table's order, when no output of its kind is named: every
    // audio driver but the null clock, and every MIDI port output.
    bool tried = true;
    // A MIDI port output's server in words ("JACK"), and the MIDI inputs that server offers,
    // by full name, sorted; nullopt when it does not run. Empty and null for audio.
    std::string_view server{};
    std::optional<std::vector<std::string>> (*listInputs)() = nullptr;
};

// Every output this build knows: the audio drivers in the order they are tried, the null
// clock, then the MIDI port outputs in the order they are tried.
const std::vector<OutputRow>& outputTable();
const OutputRow* findOutput(std::string_view name);
// Makes the named output. Throws OutputError: an unknown name, or why it did not open.
std::unique_ptr<Output> makeOutput(std::string_view name, const OutputPlace& place);

// The audio drivers tried when none is named, in the table's order.
std::vector<std::string> defaultAudioDrivers();
// The MIDI port outputs, in the order they are tried.
std::vector<const OutputRow*> midiPortOutputs();
// The MIDI servers, in the order they are tried, in words: "JACK or PipeWire".
std::string midiServerNames();
// Opens the first MIDI port output whose server answers (a desktop that runs PipeWire and
// no JACK server gets PipeWire's). Throws OutputError when none does.
std::unique_ptr<Output> openMidiPort(const OutputPlace& place);

// The MIDI server a MIDI port output plays to, and the MIDI inputs it offers.
struct MidiInputs {
    const OutputRow* output = nullptr;  // the port output of the server that answers; null: none
    std::vector<std::string> ports{};   // its MIDI inputs, by full name, sorted
    // The servers asked before it that did not answer within the time limit ("JACK"): a
    // server that is stopped rather than gone takes a client's call and never replies.
    std::vector<std::string> silent{};
    explicit operator bool() const { return output != nullptr; }
};
// How long listMidiInputs() waits for one server's answer.
inline constexpr std::chrono::milliseconds listTimeLimit{3000};
// Asks the MIDI servers in the order openMidiPort() tries them, each through a short-lived
// client of its own on a thread of its own, for up to `limit` each: the first that answers
// is the one a port output would play to. A server that does not answer in time is noted in
// `silent` and the next one is asked; the thread left waiting in its client library is let
// go, and ends with the program if the server never answers.
MidiInputs listMidiInputs(std::chrono::milliseconds limit = listTimeLimit);
// The same, asking these rows (for tests).
MidiInputs listMidiInputs(const std::vector<const OutputRow*>& rows, std::chrono::milliseconds limit);
// How many listings are still waiting for a server that did not answer in time. Any thread.
int listingsStuck();

} // namespace midi
