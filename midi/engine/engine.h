#pragma once

#include "midi/base/midireset.h"
#include "midi/out/output.h"
#include "midi/base/outputchoice.h"
#include "midi/play/sequencer.h"
#include "midi/base/song.h"
#include "midi/synth/synth.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace midi {

class Output;
class PortOutput;

// What keeps the output from being heard, as facts; the player puts them into words.
struct OutputProblem {
    enum class Kind {
        None,
        NotOpening,        // the output does not open: no sound or MIDI server answers
        PortMissing,       // the MIDI port's target is not there
        PortNotMidiInput,  // the target is there, but is not a MIDI input
    };
    Kind kind = Kind::None;
    std::string output{};  // the output: a row of the table of outputs ("pulseaudio", "jack-midi")
    std::string port{};    // a MIDI port output's target
    bool midiOut = false;  // a MIDI port is the choice (the built-in synthesiser is another)
    std::chrono::steady_clock::time_point since{};
    std::chrono::milliseconds lasted{0};  // how long it had lasted when it was published
    std::string error{};  // the underlying error's own words, plain with no trailing "."

    explicit operator bool() const { return kind != Kind::None; }
    bool operator==(const OutputProblem&) const = default;
};

// A change of the output, for a log.
struct OutputEvent {
    enum class Kind {
        WaitingForServer,  // the output did not open; the watchdog keeps trying (error)
        Stopped,           // the output stopped calling back; reopening it (output)
        Back,              // an output plays again (output)
        Fallback,          // a fallback plays while the preferred output does not answer (output, preferred)
        PreferredBack,     // the preferred output answers again and plays (output)
        StillLost,         // the output has been lost for a while (problem)
        PortState,         // a MIDI port's target changed its state (port, portState)
        ServerHangs,       // the watchdog hangs in a sound server as the engine goes: the program ends
    };
    Kind kind;
    std::string output{};
    std::string preferred{};
    std::string port{};
    PortTargetState portState = PortTargetState::None;
    std::string error{};
    OutputProblem problem{};
};

struct EngineOptions {
    OutputChoice output{};    // the SoundFont, or the MIDI port and its start reset
    std::string audioDriver{};  // empty: PulseAudio, then ALSA, SDL2, JACK; or "null"
    int sampleRate = Synth::sampleRate;
    // How long an output may stay lost (or a MIDI port missing) before outputProblem() says so.
    std::chrono::milliseconds lostTellAfter{10000};
};

// The MIDI engine: the synthesiser, the sequencer and the audio output, held in their
// creation order, and the one recipe that puts a song in place (read it, work out the
// presets FluidSynth will select, stop the old song, pin, hand over; unpin at close).
// Instead of the synthesiser, the song may play to a JACK MIDI port; then no synthesiser is
// made at all, and JACK's process callback is the clock.
//
// With an output, a watchdog thread keeps an eye on it: when the driver stops calling back
// (its sound server went away), the song keeps its position and mode, and the output is
// reopened about once a second (the preferred driver first, then the others in the usual
// order) until a server answers; the song then plays on from where the sound stopped (what
// the lost output had queued and not yet played is played again). While another driver
// than the preferred one plays (a fallback), the preferred one is tried about
// once a second, and taken back as soon as it opens: made, swapped in, the song chased on it. The same
// thread prints what the synthesiser logged on the audio thread, and tells a listener about
// changes of state. While nothing plays and the output runs as it should, it sleeps until
// the next command.
//
// A sound server that hangs, rather than dies, holds up whoever closes or opens its driver
// until it answers again. No member function waits for that: an output that stopped is let
// go to a thread of its own (Output::release), the lock between this thread and the
// watchdog is never held while closing one, and should the watchdog hang in a server
// (opening a driver again) when the engine goes, the program ends there and then.
//
// Threads: every member function on one thread (the GUI's); the audio runs on its own.
class Engine {
public:
    // Loads the SoundFont (for the built-in synthesiser). Throws SynthError.
    explicit Engine(EngineOptions options);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Opens the audio output and starts the watchdog. Throws SynthError naming every driver
    // tried. A JACK MIDI output whose server does not answer yet is not an error: it counts
    // as lost, and the watchdog keeps trying.
    void startOutput();
    // Switches to another output or SoundFont. A song that plays goes on from the same place
    // on the new output, the way a resume does; a paused one stays paused. Throws SynthError
    // (a SoundFont that cannot be loaded, or the watchdog held up by a sound server that does
    // not answer), and then nothing has changed. Another SoundFont alone keeps the output
    // when it can (Output::takesAnotherSynth): the new synthesiser, loaded while the old one
    // plays, takes over at the start of a block, at the same place, while the old one's notes
    // ring out under it; the old one is freed later, off the audio thread.
    void setOutput(const OutputChoice& choice);
    OutputChoice output() const;
    // The SoundFont the built-in synthesiser plays with, or would play with.
    std::string soundFontPath() const;
    // The driver in use; empty while there is none.
    std::string driverName() const;
    // True while the output has stopped calling back and is being reopened.
    bool outputLost() const { return m_outputLost.load(); }
    // Why nothing has been heard for a while (EngineOptions::lostTellAfter): no sound or
    // MIDI server answers, or the MIDI port is missing, or its target is not a MIDI input (at
    // once). None while the output plays. Any thread.
    OutputProblem outputProblem() const;
    // Called with each change of the output (see OutputEvent), on the thread that made it:
    // the watchdog's, or the caller's of startOutput() and setOutput(). Set before
    // startOutput(); the program's own log writes them in its words.
    void setEventListener(std::function<void(const OutputEvent&)> listener);
    // Where the JACK MIDI output's named target stood at the watchdog's last look: connected,
    // missing, or there but no MIDI input. None with the built-in synthesiser, a port left
    // unconnected, or no JACK output open. Any thread.
    JackTargetState portState() const { return m_portState.load(); }

    // Reads a file and puts it in place, stopped at position 0, the previous song closed.
    // Throws MidiFileError, and then nothing has changed.
    void load(const std::string& path);
    // Puts a song in place (the rest of load()).
    void load(std::unique_ptr<Song> song);
    // Why the bank the song in place carries does not play (see Song::bankProblem and
    // Synth::setSongBank): plain words with no trailing "."; empty when it plays, or there
    // is none.
    const std::string& songBankProblem() const { return m_songBankProblem; }
    // Takes the song away, silenced, and releases its presets and its bank.
    void close();
    // What sound servers and volume mixers show for the stream: the song's title. load(path)
    // sets the file's name and close() empties it ("Tonvik"); a caller that knows the song's
    // own title sets it after the load. Every output opened later gets it too.
    void setMediaTitle(std::string title);

    Sequencer& sequencer() { return m_sequencer; }
    const Sequencer& sequencer() const { return m_sequencer; }
    // The built-in synthesiser; only while it is the output (hasSynth()).
    Synth& synth() { return *m_synth; }
    bool hasSynth() const { return m_synth != nullptr; }
    // The MIDI port output while it is open, else null; its sink is what the sequencer plays
    // into. Only on this thread.
    PortOutput* portOutput() const { return m_port; }

    // What a remote control or a playlist needs. The facts of the song in place (empty with
    // none): its title is the first track name, or "".
    const SongInfo& songInfo() const { return m_info; }
    bool hasSong() const { return m_sequencer.song() != nullptr; }
    // How many times a song has played to its end. Any thread.
    std::uint64_t endedCount() const { return m_sequencer.endedCount(); }
    // Repeat Track: the song in place, and every song loaded after it while this stays on,
    // loops without a gap (its loop points, from songInfo().loop, or the whole song) and
    // never ends. Switched off, a playing song runs on to its end. See Sequencer::setLooping.
    void setLooping(bool on) { m_sequencer.setLooping(on); }
    bool looping() const { return m_sequencer.looping(); }
    // How many times a song has jumped back to its loop start. Any thread.
    std::uint64_t loopCount() const { return m_sequencer.loopCount(); }

    // The listener's own hand on the music, kept for every song and across output switches.
    // The volume: the built-in synthesiser's level (Synth::setVolume), or on a MIDI port the
    // channel volumes scaled (Sequencer::setVolume); the sequencer holds it for a
    // synthesiser made later. Tempo, transpose, mute and solo: see the Sequencer's own.
    // gainDb: a gain on top of the synthesiser's default level (a render's). Each takes
    // effect within a block.
    void setVolume(hand::Volume volume);
    hand::Volume volume() const { return m_sequencer.volume(); }
    void setGainDb(double db);
    // Reverb and chorus of the built-in synthesiser, kept for one made later (Synth::setEffects).
    void setEffects(hand::Effect reverb, hand::Effect chorus);
    void setTempo(hand::Tempo tempo) { m_sequencer.setTempo(tempo); }
    void setTranspose(hand::Transpose transpose) { m_sequencer.setTranspose(transpose); }
    void setChannelMuted(int channel, bool muted) { m_sequencer.setChannelMuted(channel, muted); }
    void setChannelSolo(int channel, bool solo) { m_sequencer.setChannelSolo(channel, solo); }
    // 0..1, for a meter (Sequencer::channelLevel). Any thread.
    float channelLevel(int channel) const { return m_sequencer.channelLevel(channel); }
    // What the channel plays: the SoundFont's name of the preset FluidSynth selects for the
    // channel's bank and program, or on a MIDI port the General MIDI name (a drum kit's on a
    // drum channel); empty when the SoundFont has no such preset.
    std::string channelProgramName(int channel) const;
    // Called on the watchdog's thread after the mode changes or a song ends (at once), or the
    // output is lost or back (within the stall limit). Hand the news to your own thread from
    // there.
    // May be set, replaced or cleared at any time: once this returns, the old listener is
    // not running and is never called again, so its owner may go.
    void setStateListener(std::function<void()> listener);

    // How long the output may stay silent before it counts as lost, and how often a lost one
    // is tried again.
    static constexpr auto stallLimit = std::chrono::milliseconds(2000);
    static constexpr auto retryInterval = std::chrono::milliseconds(1000);

private:
    void watch(const std::stop_token& stop);
    bool mayRest();
    void checkOutput(std::chrono::steady_clock::time_point now);
    void openOutputLocked(const std::vector<std::string>& drivers);
    void installLocked(std::unique_ptr<Output> output);
    bool fallbackPlaysLocked() const;
    bool takeBackPreferredLocked(std::chrono::steady_clock::time_point now);
    void keepPortConnected(std::chrono::steady_clock::time_point now);
    void waitForSilence();
    void notifyListener();
    void setProblem(OutputProblem problem);
    void tell(OutputEvent event);
    void setRunningDriver(std::string name);
    std::unique_ptr<Output> takeOutputLocked();
    void passMediaTitleLocked();
    std::vector<std::unique_ptr<Synth>> takeSynthsLetGoLocked();

    EngineOptions m_options;
    // In creation order: the output's callbacks use the sequencer, which uses the synth or
    // the port output's own sink.
    std::unique_ptr<Synth> m_synth;  // null while a MIDI port is the output
    // What the sequencer plays into while a MIDI port is the choice and no port output is
    // open (no server yet, or between two outputs): nothing.
    DiscardingSink m_noPort;
    Sequencer m_sequencer;
    // Between this thread and the watchdog; never held while an output closes.
    mutable std::mutex m_outputLock;
    std::unique_ptr<Output> m_output;
    PortOutput* m_port = nullptr;  // m_output, when it is a MIDI port output
    // Synthesisers a SoundFont switch replaced, kept until the clock has let go of them.
    std::vector<std::unique_ptr<Synth>> m_retired;
    // The media title, set on this thread and passed on to the output by whoever holds
    // m_outputLock (this thread, or the watchdog when it held the lock).
    mutable std::mutex m_titleLock;
    std::string m_mediaTitle;
    std::atomic<bool> m_titleChanged{false};
    std::string m_driverName;
    mutable std::mutex m_nameLock;  // the name of the output that runs, for driverName()
    std::string m_runningDriver;

    SongInfo m_info;
    std::string m_songBankProblem;
    double m_gainDb = 0.0;
    hand::Effect m_reverb = hand::defaultReverb;
    hand::Effect m_chorus = hand::defaultChorus;
    std::mutex m_listenerLock;  // between the setter and the watchdog, which calls it held
    std::function<void()> m_listener;
    std::atomic<bool> m_outputLost{false};
    std::atomic<JackTargetState> m_portState{JackTargetState::None};

    // The watchdog's own state.
    std::uint64_t m_lastCallbacks = 0;
    std::chrono::steady_clock::time_point m_lastCallbackSeen;
    std::chrono::steady_clock::time_point m_lastRetry;
    std::chrono::steady_clock::time_point m_lostSince;
    // The audio driver the song is meant to play through: the one that opened when the output
    // was chosen. Another one that plays after it was lost is a fallback, and this one is
    // tried again once a retry interval while the fallback plays.
    std::string m_preferred;
    bool m_toldStillLost = false;
    mutable std::mutex m_problemLock;  // between the watchdog, which writes, and readers
    OutputProblem m_problem;
    std::mutex m_eventLock;
    std::function<void(const OutputEvent&)> m_eventListener;
    PortTargetState m_toldPortState = PortTargetState::Connected;
    std::uint64_t m_lastStateVersion = 0;
    std::mutex m_watchdogEndLock;
    std::condition_variable m_watchdogEnd;
    bool m_watchdogEnded = false;
    std::jthread m_watchdog;  // last: it stops first
};

} // namespace midi
