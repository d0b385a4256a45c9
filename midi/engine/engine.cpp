#include "midi/engine/engine.h"

#include "midi/out/audiooutput.h"
#include "midi/synth/channelsetup.h"
#include "midi/base/gmnames.h"
#include "midi/out/portoutput.h"
#include "midi/synth/synthlog.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdlib>

namespace midi {

namespace {

// How often the watchdog looks while something plays; a change of mode or a song's end
// wakes it at once (the sequencer wakes it), and a command does.
constexpr auto watchInterval = std::chrono::milliseconds(100);
// The longest the watchdog sleeps while nothing plays; a command wakes it at once.
constexpr auto restLimit = std::chrono::seconds(60);
// Voices end within two of FluidSynth's 64-frame blocks after All Sound Off; this is many
// audio periods more.
constexpr auto silenceWait = std::chrono::milliseconds(500);
// How long a switch or the end waits for an output to close before it lets it close on its
// own: a healthy server takes a few milliseconds, and JACK frees our client's name by then.
constexpr auto closeGrace = std::chrono::milliseconds(500);
// How long a switch waits for the watchdog, which may be opening a driver for a sound server
// that does not answer, and how long the end waits for the watchdog to stop.
constexpr auto watchdogWait = std::chrono::milliseconds(1000);

// Takes a lock within `wait`, trying again every millisecond. Not a timed mutex: libstdc++
// waits for one in pthread_mutex_clocklock, which ThreadSanitizer does not see, so that a
// lock taken there passes for one not held.
bool lockWithin(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds wait)
{
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (!lock.try_lock()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// What a MIDI port choice's output is called while none opens: the first that is tried.
std::string firstMidiPort()
{
    return std::string(midiPortOutputs().front()->name);
}

} // namespace

Engine::Engine(EngineOptions options)
    : m_options(std::move(options)),
      m_synth(m_options.output.midiOut.empty()
                  ? std::make_unique<Synth>(findSoundFont(m_options.output.soundFont), m_options.sampleRate)
                  : nullptr),
      m_sequencer(m_synth ? static_cast<EventSink&>(*m_synth) : m_noPort, m_synth.get(), m_options.sampleRate)
{
}

Engine::~Engine()
{
    if (m_watchdog.joinable()) {
        m_watchdog.request_stop();
        std::unique_lock lock(m_watchdogEndLock);
        if (!m_watchdogEnd.wait_for(lock, watchdogWait, [this] { return m_watchdogEnded; })) {
            // The watchdog waits in a sound server that hangs, and uses what this engine
            // holds: the engine cannot be taken apart under it. The program is ending, so it
            // ends here.
            tell({OutputEvent::Kind::ServerHangs});
            std::fflush(nullptr);
            std::_Exit(EXIT_SUCCESS);
        }
        lock.unlock();
        m_watchdog.join();  // nothing touches the output behind our back any more
    }
    std::unique_ptr<Output> output;
    {
        std::lock_guard lock(m_outputLock);
        output = takeOutputLocked();
    }
    Output::release(std::move(output), closeGrace);
}

void Engine::startOutput()
{
    if (m_watchdog.joinable())
        return;  // running, or being reopened by the watchdog
    std::lock_guard lock(m_outputLock);
    try {
        openOutputLocked({m_options.audioDriver});
        m_preferred = m_driverName;
    } catch (const SynthError& error) {
        if (m_options.output.midiOut.empty())
            throw;
        // A MIDI port waits for its server: the watchdog keeps trying.
        tell({.kind = OutputEvent::Kind::WaitingForServer, .output = firstMidiPort(), .error = error.what()});
        m_outputLost.store(true);
        m_lastRetry = m_lostSince = std::chrono::steady_clock::now();
    }
    m_lastStateVersion = m_sequencer.stateVersion();
    m_watchdog = std::jthread([this](std::stop_token stop) {
        watch(stop);
        std::lock_guard ended(m_watchdogEndLock);
        m_watchdogEnded = true;
        m_watchdogEnd.notify_all();
    });
}

// Opens the output of the current choice: the first of these audio drivers that opens for
// the synthesiser (a list of one empty name: the usual order), or the first MIDI port output
// whose server answers. Throws SynthError.
void Engine::openOutputLocked(const std::vector<std::string>& drivers)
{
    std::unique_ptr<Output> output;
    if (m_synth) {
        if (drivers.size() == 1)
            output = AudioOutput::open(*m_synth, m_sequencer, drivers.front());
        else
            output = AudioOutput::openFirst(*m_synth, m_sequencer, drivers);
    } else {
        const OutputChoice& choice = m_options.output;
        output = openMidiPort({m_sequencer, nullptr, choice.portTarget(), choice.startReset});
    }
    installLocked(std::move(output));
}

// Takes the output out of its place, to be let go: its callbacks no longer run the sequencer,
// and the sequencer no longer plays into a port output's sink, which goes with the output.
std::unique_ptr<Output> Engine::takeOutputLocked()
{
    m_sequencer.setClockRunning(false);
    if (m_output) {
        m_output->cutOff();
        // What it had queued and not yet played goes with it: the song goes on from where it
        // was heard, whatever output comes next.
        m_sequencer.soundLost(m_output->heldFrames());
    }
    if (m_port)
        m_sequencer.setSink(m_noPort, nullptr, m_sequencer.sampleRate());
    m_port = nullptr;
    return std::move(m_output);
}

// Puts a new output in place of none: the sequencer gets its sink (a port's receiver may be
// new: a playing song is chased anew at the same place, at the server's rate), then its
// callbacks start.
void Engine::installLocked(std::unique_ptr<Output> output)
{
    m_output = std::move(output);
    m_port = m_output->kind() == OutputKind::MidiPort ? static_cast<PortOutput*>(m_output.get()) : nullptr;
    if (m_port)
        m_sequencer.setSink(m_port->sink(), nullptr, m_port->sampleRate());
    m_output->start();
    m_titleChanged.store(false);
    {
        std::lock_guard title(m_titleLock);
        m_output->setMediaTitle(m_mediaTitle);
    }
    m_driverName = m_output->driverName();
    setRunningDriver(m_driverName);
    m_lastCallbacks = m_output->callbacks();
    m_lastCallbackSeen = std::chrono::steady_clock::now();
    m_outputLost.store(false);
    m_toldStillLost = false;
    setProblem({});
    m_portState.store(JackTargetState::None);
    m_toldPortState = PortTargetState::Connected;
    if (m_port)
        keepPortConnected(m_lastCallbackSeen);  // holds the song while the target is not connected
    else
        m_sequencer.setClockRunning(true);
}

// Connects the JACK MIDI output to its target when it can, and says what keeps it from it.
void Engine::keepPortConnected(std::chrono::steady_clock::time_point now)
{
    switch (m_port->keepConnected()) {
    case PortVerdict::Hold:
        // Commands apply at once, without waiting for a clock that plays nothing.
        m_sequencer.setClockRunning(false);
        break;
    case PortVerdict::Chase:
        // A receiver that came back may have forgotten everything: the song is chased anew.
        m_sequencer.setSink(m_port->sink(), nullptr, m_port->sampleRate());
        m_port->endHold();
        m_sequencer.setClockRunning(true);
        break;
    case PortVerdict::Play:
        m_sequencer.setClockRunning(true);
        break;
    }
    const PortTargetState state = m_port->targetState();
    m_portState.store(state);
    if (state != m_toldPortState) {
        if (state != PortTargetState::None)
            tell({.kind = OutputEvent::Kind::PortState, .output = m_port->driverName(), .port = m_port->target(),
                  .portState = state});
        m_toldPortState = state;
    }
    const auto missing = m_port->targetMissingSince();
    const auto facts = [&](OutputProblem::Kind kind) {
        return OutputProblem{.kind = kind,
                             .output = m_port->driverName(),
                             .port = m_port->target(),
                             .midiOut = true,
                             .since = missing.value_or(now),
                             .lasted = std::chrono::duration_cast<std::chrono::milliseconds>(now - missing.value_or(now))};
    };
    // Published once, when it begins: what it says stays the same while it lasts.
    OutputProblem::Kind kind = OutputProblem::Kind::None;
    if (state == PortTargetState::NotMidiInput)
        kind = OutputProblem::Kind::PortNotMidiInput;
    else if (missing && now - *missing >= m_options.lostTellAfter)
        kind = OutputProblem::Kind::PortMissing;
    else if (missing && m_problem.kind == OutputProblem::Kind::PortMissing)
        kind = OutputProblem::Kind::PortMissing;  // a state changed within the outage
    if (kind == OutputProblem::Kind::None)
        setProblem({});
    else if (m_problem.kind != kind)
        setProblem(facts(kind));
}

void Engine::setOutput(const OutputChoice& choice)
{
    const bool toSynth = choice.usesSynth();
    std::unique_ptr<Synth> newSynth;
    const std::string soundFont = toSynth ? findSoundFont(choice.soundFont) : std::string();
    if (toSynth && (!m_synth || soundFont != m_synth->soundFontPath())) {
        // Loaded and pinned before anything changes: a SoundFont that fails leaves all as it was.
        if (std::string problem = soundFontHeaderProblem(soundFont); !problem.empty())
            throw SynthError(problem);
        newSynth = std::make_unique<Synth>(soundFont, m_options.sampleRate);
        newSynth->setVolume(m_sequencer.volume());
        newSynth->setGainDb(m_gainDb);
        newSynth->setEffects(m_reverb, m_chorus);
        if (const Song* song = m_sequencer.song()) {
            newSynth->setSongBank(song->bank);  // its problem, if any, has been told
            newSynth->pinPresets(newSynth->presetsFor(*song));
        } else {
            newSynth->pinPresets({});
        }
    }
    // The watchdog reads the options while it reopens an output, and may be held up opening
    // one for a sound server that does not answer.
    std::unique_lock lock(m_outputLock, std::defer_lock);
    if (!lockWithin(lock, watchdogWait))
        throw SynthError("The sound output cannot be changed now: its sound server does not answer. "
                         "Try again once it does");
    if (m_port)
        m_port->sink().setStartReset(choice.startReset);
    const bool samePort = !toSynth && choice.midiOut == m_options.output.midiOut;
    if ((toSynth && !newSynth) || samePort) {
        // The same output (another reset, or the SoundFont it has).
        m_options.output.soundFont = choice.soundFont;
        m_options.output.startReset = choice.startReset;
        return;
    }
    if (newSynth && m_synth && (!m_output || m_output->takesAnotherSynth())) {
        // Only the SoundFont changes, and the output plays on: reopening it would cost the
        // song a second or two of silence.
        m_options.output = choice;
        m_sequencer.swapSink(*newSynth, newSynth.get());
        m_retired.push_back(std::move(m_synth));
        m_synth = std::move(newSynth);
        std::vector<std::unique_ptr<Synth>> letGo = takeSynthsLetGoLocked();
        lock.unlock();
        letGo.clear();
        notifyListener();
        return;
    }

    const SequencerMode mode = m_sequencer.mode();
    const bool wasPlaying = mode == SequencerMode::Playing || mode == SequencerMode::Seeking;
    if (wasPlaying)
        m_sequencer.pause();  // silences the old output
    std::unique_ptr<Synth> oldSynth;
    {
        m_options.output = choice;
        const bool started = m_watchdog.joinable();
        // Its callbacks are cut off from the sequencer here; the driver closes on its own.
        Output::release(takeOutputLocked(), closeGrace);
        setRunningDriver({});
        m_portState.store(JackTargetState::None);
        m_outputLost.store(false);
        oldSynth = std::move(m_synth);
        if (toSynth) {
            m_synth = std::move(newSynth);
            m_sequencer.setSink(*m_synth, m_synth.get(), m_options.sampleRate);
        } else {
            m_sequencer.setSink(m_noPort, nullptr, m_sequencer.sampleRate());
        }
        m_driverName.clear();
        m_preferred.clear();
        m_toldStillLost = false;
        setProblem({});
        if (started) {
            try {
                openOutputLocked({toSynth ? m_options.audioDriver : std::string()});
                m_preferred = m_driverName;
            } catch (const SynthError& error) {
                tell({.kind = OutputEvent::Kind::WaitingForServer,
                      .output = toSynth ? m_options.audioDriver : firstMidiPort(),
                      .error = error.what()});
                m_outputLost.store(true);
                m_lastRetry = m_lostSince = std::chrono::steady_clock::now();
            }
        }
    }
    lock.unlock();
    oldSynth.reset();  // no output uses it any more
    m_sequencer.wake();  // the watchdog looks at the new output, even while nothing plays
    if (wasPlaying)
        m_sequencer.resume();
    notifyListener();
}

void Engine::setVolume(hand::Volume volume)
{
    if (m_synth)
        m_synth->setVolume(volume);
    m_sequencer.setVolume(volume);
}

void Engine::setEffects(hand::Effect reverb, hand::Effect chorus)
{
    m_reverb = reverb;
    m_chorus = chorus;
    if (m_synth)
        m_synth->setEffects(reverb, chorus);
}

void Engine::setGainDb(double db)
{
    m_gainDb = db;
    if (m_synth)
        m_synth->setGainDb(db);
}

std::string Engine::channelProgramName(int channel) const
{
    const ChannelSetup::Channel playing = m_sequencer.channelProgram(channel);
    if (!m_synth)
        return std::string(playing.drums ? gmDrumKitName(playing.program) : gmProgramName(playing.program));
    const auto [bank, program] = presetPlayedFor(
        playing, [this](int bank, int program) { return m_synth->hasPreset(bank, program); });
    return m_synth->presetName(bank, program);
}

OutputChoice Engine::output() const
{
    return m_options.output;
}

std::string Engine::soundFontPath() const
{
    if (m_synth)
        return m_synth->soundFontPath();
    try {
        return findSoundFont(m_options.output.soundFont);
    } catch (const SynthError&) {
        return m_options.output.soundFont;
    }
}

std::string Engine::driverName() const
{
    std::lock_guard lock(m_nameLock);
    return m_runningDriver;
}

void Engine::setRunningDriver(std::string name)
{
    std::lock_guard lock(m_nameLock);
    m_runningDriver = std::move(name);
}

void Engine::load(const std::string& path)
{
    std::unique_ptr<Song> song;
    try {
        song = std::make_unique<Song>(readMidiFile(path));
    } catch (const std::bad_alloc&) {
        throw MidiFileError("The file is too large to play", 0);
    }
    load(std::move(song));
    setMediaTitle(path.substr(path.rfind('/') + 1));
}

void Engine::load(std::unique_ptr<Song> song)
{
    // The old song goes first, silenced and freed here; with nothing playing and no voice
    // left, the song's own bank takes the old one's place (the same one stays), the new
    // presets are pinned (reading their samples) and the old ones let go, all on this thread.
    m_sequencer.setSong(nullptr).reset();
    waitForSilence();
    m_songBankProblem = song->bankProblem;
    if (m_synth) {
        if (std::string problem = m_synth->setSongBank(song->bank); !problem.empty())
            m_songBankProblem = std::move(problem);
        m_synth->pinPresets(m_synth->presetsFor(*song));
    }
    m_info = song->info;
    m_sequencer.setSong(std::move(song));
}

void Engine::close()
{
    m_sequencer.setSong(nullptr).reset();
    waitForSilence();
    if (m_synth) {
        m_synth->setSongBank(nullptr);
        m_synth->pinPresets({});
    }
    m_songBankProblem.clear();
    m_info = SongInfo();
    setMediaTitle({});
}

void Engine::setMediaTitle(std::string title)
{
    {
        std::lock_guard lock(m_titleLock);
        m_mediaTitle = std::move(title);
    }
    m_titleChanged.store(true);
    // The watchdog may hold the lock for as long as a sound server takes to answer: then it
    // passes the title on itself.
    std::unique_lock lock(m_outputLock, std::try_to_lock);
    if (lock.owns_lock())
        passMediaTitleLocked();
}

void Engine::passMediaTitleLocked()
{
    if (!m_titleChanged.exchange(false) || !m_output)
        return;
    std::lock_guard lock(m_titleLock);
    m_output->setMediaTitle(m_mediaTitle);
}

// The synthesisers a SoundFont switch replaced that the clock no longer renders, for the
// caller to free once it has let go of the lock.
std::vector<std::unique_ptr<Synth>> Engine::takeSynthsLetGoLocked()
{
    std::vector<std::unique_ptr<Synth>> letGo;
    const Renderer* fading = m_sequencer.fadingRenderer();
    for (auto& synth : m_retired)
        if (static_cast<const Renderer*>(synth.get()) != fading)
            letGo.push_back(std::move(synth));
    std::erase(m_retired, nullptr);
    return letGo;
}

void Engine::waitForSilence()
{
    // Without a clock nothing renders, so nothing would end; the voices that remain are cut
    // off and their samples freed by the next render, on whatever thread runs it then.
    if (!m_synth || !m_sequencer.clockRunning())
        return;
    const auto deadline = std::chrono::steady_clock::now() + silenceWait;
    while (m_synth->activeVoices() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

void Engine::watch(const std::stop_token& stop)
{
    const std::stop_callback wakeToStop(stop, [this] { m_sequencer.wake(); });
    while (!stop.stop_requested()) {
        const std::uint32_t seen = m_sequencer.commandSignal();
        if (mayRest()) {
            // Nothing plays and the output is known good: nothing to watch until a command
            // comes, so the process sleeps (a laptop on battery). From the wake-up on, the
            // output has the usual time to show it still calls back: one whose server went
            // away meanwhile is noticed then, as while playing.
            m_sequencer.waitForCommand(seen, restLimit);
            std::lock_guard lock(m_outputLock);
            m_lastCallbackSeen = std::chrono::steady_clock::now();
        } else {
            m_sequencer.waitForCommand(seen, watchInterval);
        }
        if (stop.stop_requested())
            break;
        flushAudioThreadLog();
        std::vector<std::unique_ptr<Synth>> letGo;
        {
            std::lock_guard lock(m_outputLock);
            passMediaTitleLocked();
            if (!m_retired.empty())
                letGo = takeSynthsLetGoLocked();
        }
        letGo.clear();  // a synthesiser's samples are freed here, off the audio thread
        checkOutput(std::chrono::steady_clock::now());
        const std::uint64_t version = m_sequencer.stateVersion();
        if (version != m_lastStateVersion) {
            m_lastStateVersion = version;
            notifyListener();
        }
    }
}

// Whether the watchdog may sleep until the next command: the built-in synthesiser's audio
// output runs as it should (no MIDI port, whose target may come and go; no fallback whose
// preferred driver is being tried again), no synthesiser a SoundFont switch replaced waits to
// be freed, and the sequencer is idle.
bool Engine::mayRest()
{
    std::lock_guard lock(m_outputLock);
    return m_output && !m_port && !m_outputLost.load() && !fallbackPlaysLocked() && m_retired.empty()
        && m_sequencer.idle();
}

void Engine::checkOutput(std::chrono::steady_clock::time_point now)
{
    bool changed = false;
    std::unique_ptr<Output> stalled;
    {
        std::lock_guard lock(m_outputLock);
        if (m_output) {
            const std::uint64_t callbacks = m_output->callbacks();
            const bool serverGone = m_port && m_port->serverGone();
            if (!serverGone && callbacks != m_lastCallbacks) {
                m_lastCallbacks = callbacks;
                m_lastCallbackSeen = now;
                if (m_port)
                    keepPortConnected(now);
                if (!fallbackPlaysLocked() || now - m_lastRetry < retryInterval || !takeBackPreferredLocked(now))
                    return;
                changed = true;
            } else if (!serverGone && now - m_lastCallbackSeen < stallLimit) {
                return;
            } else {
                // The driver has stopped calling back, or the server shut us down. The song
                // keeps its place; commands apply directly until a new output runs.
                tell({.kind = OutputEvent::Kind::Stopped, .output = m_output->driverName()});
                stalled = takeOutputLocked();
                setRunningDriver({});
                m_portState.store(JackTargetState::None);
                m_outputLost.store(true);
                m_lastRetry = m_lostSince = now;
                m_toldStillLost = false;
                changed = true;
            }
        } else if (m_outputLost.load() && now - m_lastRetry >= retryInterval) {
            m_lastRetry = now;
            // The preferred driver first, then the others in the usual order; a driver the
            // user named is the only one tried.
            std::vector<std::string> drivers{!m_preferred.empty() ? m_preferred
                                             : m_driverName.empty() ? m_options.audioDriver
                                                                    : m_driverName};
            if (m_options.audioDriver.empty())
                for (const auto& name : defaultAudioDrivers())
                    if (name != drivers.front())
                        drivers.push_back(name);
            if (drivers.size() == 1 && drivers.front().empty())
                drivers = defaultAudioDrivers();
            try {
                openOutputLocked(drivers);
            } catch (const SynthError& error) {
                if (!m_toldStillLost && now - m_lostSince >= m_options.lostTellAfter) {
                    m_toldStillLost = true;
                    OutputProblem problem{
                        .kind = OutputProblem::Kind::NotOpening,
                        .output = m_synth ? (m_driverName.empty() ? m_options.audioDriver : m_driverName)
                                          : firstMidiPort(),
                        .port = m_synth ? std::string() : m_options.output.portTarget(),
                        .midiOut = !m_options.output.midiOut.empty(),
                        .since = m_lostSince,
                        .lasted = std::chrono::duration_cast<std::chrono::milliseconds>(now - m_lostSince),
                        .error = error.what()};
                    setProblem(problem);
                    tell({.kind = OutputEvent::Kind::StillLost, .output = problem.output, .problem = problem});
                }
                return;  // no server yet
            }
            if (m_preferred.empty())
                m_preferred = m_driverName;
            if (fallbackPlaysLocked())
                tell({.kind = OutputEvent::Kind::Fallback, .output = m_driverName, .preferred = m_preferred});
            else
                tell({.kind = OutputEvent::Kind::Back, .output = m_driverName});
            changed = true;
        }
    }
    // Closing a driver whose server hangs takes as long as the server does: it closes on a
    // thread of its own, the lock free.
    Output::release(std::move(stalled), std::chrono::milliseconds(0));
    if (changed)
        notifyListener();
}

// Whether the built-in synthesiser plays through another driver than its preferred one, which
// the watchdog then tries again (never a driver the user named: that is the only one).
bool Engine::fallbackPlaysLocked() const
{
    return m_synth && m_output && m_options.audioDriver.empty() && !m_preferred.empty()
           && m_output->driverName() != m_preferred;
}

// Opens the preferred driver while a fallback plays and, once it opens, swaps it in: the
// fallback's callbacks are cut off, the new output's start, and the song plays on from where
// it was. True when it did.
bool Engine::takeBackPreferredLocked(std::chrono::steady_clock::time_point now)
{
    m_lastRetry = now;
    std::unique_ptr<Output> preferred;
    try {
        preferred = makeOutput(m_preferred, {m_sequencer, m_synth.get()});
    } catch (const OutputError&) {
        return false;  // not yet
    }
    std::unique_ptr<Output> fallback = takeOutputLocked();
    // Its callbacks end here, before the new output's begin; the driver closes later.
    Output::release(std::move(fallback), std::chrono::milliseconds(0));
    installLocked(std::move(preferred));
    tell({.kind = OutputEvent::Kind::PreferredBack, .output = m_driverName});
    return true;
}

OutputProblem Engine::outputProblem() const
{
    std::lock_guard lock(m_problemLock);
    return m_problem;
}

void Engine::setProblem(OutputProblem problem)
{
    std::lock_guard lock(m_problemLock);
    m_problem = std::move(problem);
}

void Engine::setEventListener(std::function<void(const OutputEvent&)> listener)
{
    std::lock_guard lock(m_eventLock);
    m_eventListener = std::move(listener);
}

void Engine::tell(OutputEvent event)
{
    std::lock_guard lock(m_eventLock);
    if (m_eventListener)
        m_eventListener(event);
}

void Engine::setStateListener(std::function<void()> listener)
{
    std::lock_guard lock(m_listenerLock);
    m_listener = std::move(listener);
}

void Engine::notifyListener()
{
    std::lock_guard lock(m_listenerLock);
    if (m_listener)
        m_listener();
}

} // namespace midi
