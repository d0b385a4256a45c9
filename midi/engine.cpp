#include "midi/engine.h"

#include "midi/audiooutput.h"
#include "midi/synthlog.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>

namespace midi {

namespace {

constexpr auto watchInterval = std::chrono::milliseconds(100);
// Voices end within two of FluidSynth's 64-frame blocks after All Sound Off; this is many
// audio periods more.
constexpr auto silenceWait = std::chrono::milliseconds(500);

} // namespace

Engine::Engine(EngineOptions options)
    : m_options(std::move(options)),
      m_synth(std::make_unique<Synth>(findSoundFont(m_options.soundFont), m_options.sampleRate)),
      m_sequencer(*m_synth, m_synth.get(), m_options.sampleRate)
{
}

Engine::~Engine()
{
    m_watchdog = {};  // joins: nothing touches the output behind our back any more
    std::lock_guard lock(m_outputLock);
    m_sequencer.setClockRunning(false);
    m_output.reset();
}

void Engine::startOutput()
{
    std::lock_guard lock(m_outputLock);
    if (m_watchdog.joinable())
        return;  // running, or being reopened by the watchdog
    m_output = AudioOutput::open(*m_synth, m_sequencer, m_options.audioDriver);
    m_driverName = m_output->driverName();
    m_sequencer.setClockRunning(true);
    m_lastCallbacks = m_output->callbacks();
    m_lastCallbackSeen = std::chrono::steady_clock::now();
    m_lastStateVersion = m_sequencer.stateVersion();
    m_watchdog = std::jthread([this](std::stop_token stop) { watch(stop); });
}

std::string Engine::driverName() const
{
    std::lock_guard lock(m_outputLock);
    return m_output ? m_output->driverName() : std::string();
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
}

void Engine::load(std::unique_ptr<Song> song)
{
    const std::vector<PresetId> presets = m_synth->presetsFor(*song);
    // The old song goes first, silenced and freed here; with nothing playing and no voice
    // left, the new presets are pinned (reading their samples) and the old ones let go,
    // all on this thread.
    m_sequencer.setSong(nullptr).reset();
    waitForSilence();
    m_synth->pinPresets(presets);
    m_info = song->info;
    m_sequencer.setSong(std::move(song));
}

void Engine::close()
{
    m_sequencer.setSong(nullptr).reset();
    waitForSilence();
    m_synth->pinPresets({});
    m_info = SongInfo();
}

void Engine::waitForSilence()
{
    // Without a clock nothing renders, so nothing would end; the voices that remain are cut
    // off and their samples freed by the next render, on whatever thread runs it then.
    if (!m_sequencer.clockRunning())
        return;
    const auto deadline = std::chrono::steady_clock::now() + silenceWait;
    while (m_synth->activeVoices() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

void Engine::watch(const std::stop_token& stop)
{
    std::mutex napLock;
    std::condition_variable_any nap;
    while (!stop.stop_requested()) {
        {
            std::unique_lock lock(napLock);
            nap.wait_for(lock, stop, watchInterval, [] { return false; });
        }
        if (stop.stop_requested())
            break;
        flushAudioThreadLog();
        checkOutput(std::chrono::steady_clock::now());
        const std::uint64_t version = m_sequencer.stateVersion();
        if (version != m_lastStateVersion) {
            m_lastStateVersion = version;
            notifyListener();
        }
    }
}

void Engine::checkOutput(std::chrono::steady_clock::time_point now)
{
    bool changed = false;
    {
        std::lock_guard lock(m_outputLock);
        if (m_output) {
            const std::uint64_t callbacks = m_output->callbacks();
            if (callbacks != m_lastCallbacks) {
                m_lastCallbacks = callbacks;
                m_lastCallbackSeen = now;
                return;
            }
            if (now - m_lastCallbackSeen < stallLimit)
                return;
            // The driver has stopped calling back. The song keeps its place; commands apply
            // directly until a new output runs.
            std::fprintf(stderr, "tonvik: the sound output (%s) stopped; trying to open it again\n",
                         m_output->driverName().c_str());
            m_sequencer.setClockRunning(false);
            m_output.reset();
            m_outputLost.store(true);
            m_lastRetry = now;
            changed = true;
        } else if (m_outputLost.load() && now - m_lastRetry >= retryInterval) {
            m_lastRetry = now;
            // The same driver first, then the others in the usual order; a driver the user
            // named is the only one tried.
            std::vector<std::string> drivers{m_driverName};
            if (m_options.audioDriver.empty())
                for (const auto& name : AudioOutput::defaultDrivers)
                    if (name != m_driverName)
                        drivers.push_back(name);
            try {
                m_output = AudioOutput::openFirst(*m_synth, m_sequencer, drivers);
            } catch (const SynthError&) {
                return;  // no server yet
            }
            m_driverName = m_output->driverName();
            m_lastCallbacks = m_output->callbacks();
            m_lastCallbackSeen = now;
            m_sequencer.setClockRunning(true);
            m_outputLost.store(false);
            std::fprintf(stderr, "tonvik: the sound output (%s) is back\n", m_driverName.c_str());
            changed = true;
        }
    }
    if (changed)
        notifyListener();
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
