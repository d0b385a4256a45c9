#include "midi/audiooutput.h"

#include "midi/sequencer.h"
#include "midi/synth.h"

#include <fluidsynth.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <stop_token>
#include <thread>

namespace midi {

const std::vector<std::string> AudioOutput::defaultDrivers = {"pulseaudio", "alsa", "sdl2", "jack"};

namespace {

// FluidSynth reports why a driver failed only through its log; while drivers are being
// tried, its errors are collected here instead of being printed.
std::mutex logMutex;
std::string collectedLog;

void collectLog(int, const char* message, void*)
{
    std::lock_guard lock(logMutex);
    if (!collectedLog.empty())
        collectedLog += "; ";
    collectedLog += message ? message : "";
}

class LogCollector {
public:
    LogCollector()
    {
        // Drivers announce themselves at the information level; that is not the user's concern.
        fluid_set_log_function(FLUID_INFO, nullptr, nullptr);
        fluid_set_log_function(FLUID_PANIC, collectLog, nullptr);
        fluid_set_log_function(FLUID_ERR, collectLog, nullptr);
        fluid_set_log_function(FLUID_WARN, collectLog, nullptr);
    }
    ~LogCollector()
    {
        fluid_set_log_function(FLUID_PANIC, fluid_default_log_function, nullptr);
        fluid_set_log_function(FLUID_ERR, fluid_default_log_function, nullptr);
        fluid_set_log_function(FLUID_WARN, fluid_default_log_function, nullptr);
    }
    LogCollector(const LogCollector&) = delete;
    LogCollector& operator=(const LogCollector&) = delete;

    std::string take()
    {
        std::lock_guard lock(logMutex);
        std::string text;
        text.swap(collectedLog);
        while (!text.empty() && (text.back() == '.' || text.back() == '\n' || text.back() == ' '))
            text.pop_back();
        return text;
    }
};

// What the driver's callback works on.
struct CallbackState {
    CallbackState(Sequencer& sequencer, bool holdWhileIdle)
        : sequencer(sequencer), holdWhileIdle(holdWhileIdle)
    {
    }
    Sequencer& sequencer;
    // While nothing plays, the callback holds the driver's thread instead of handing it
    // silence (PulseAudio only: its stream then runs dry and stops asking for more, where
    // feeding it silence would wake the process dozens of times a second for nothing).
    bool holdWhileIdle;
    std::atomic<bool> closing{false};
};

int renderPeriod(void* data, int frames, int, float*[], int outCount, float* out[])
{
    auto& state = *static_cast<CallbackState*>(data);
    // A plain sleep: the callback never waits on anything the GUI thread holds. Play is
    // picked up within one nap.
    while (state.holdWhileIdle && state.sequencer.idle() && !state.closing.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (outCount >= 2)
        state.sequencer.process(frames, out[0], out[1]);
    return FLUID_OK;
}

class FluidOutput : public AudioOutput {
public:
    FluidOutput(std::string name, std::unique_ptr<CallbackState> state, fluid_audio_driver_t* driver)
        : AudioOutput(std::move(name)), m_state(std::move(state)), m_driver(driver)
    {
    }
    ~FluidOutput() override
    {
        m_state->closing.store(true);
        delete_fluid_audio_driver(m_driver);
    }
    FluidOutput(const FluidOutput&) = delete;
    FluidOutput& operator=(const FluidOutput&) = delete;

private:
    std::unique_ptr<CallbackState> m_state;
    fluid_audio_driver_t* m_driver;
};

// Real-time pacing without a sound card: renders one period per period of wall-clock time
// against absolute deadlines, so oversleeping never adds up.
class NullOutput : public AudioOutput {
public:
    explicit NullOutput(Sequencer& sequencer)
        : AudioOutput("null"), m_thread([&sequencer](std::stop_token stop) { run(stop, sequencer); })
    {
    }

private:
    static void run(const std::stop_token& stop, Sequencer& sequencer)
    {
        std::vector<float> left(periodFrames);
        std::vector<float> right(periodFrames);
        const auto start = std::chrono::steady_clock::now();
        const auto period = std::chrono::nanoseconds(
            std::int64_t{periodFrames} * 1'000'000'000 / sequencer.sampleRate());
        for (std::int64_t count = 1; !stop.stop_requested(); ++count) {
            std::fill(left.begin(), left.end(), 0.0f);
            std::fill(right.begin(), right.end(), 0.0f);
            sequencer.process(periodFrames, left.data(), right.data());
            std::this_thread::sleep_until(start + count * period);
        }
    }

    std::jthread m_thread;
};

} // namespace

std::unique_ptr<AudioOutput> AudioOutput::open(Synth& synth, Sequencer& sequencer,
                                               const std::string& driverName)
{
    if (driverName == "null")
        return std::make_unique<NullOutput>(sequencer);

    fluid_settings_t* settings = synth.settings();
    fluid_settings_setint(settings, "audio.period-size", periodFrames);
    fluid_settings_setint(settings, "audio.periods", periodCount);
    // Trying JACK must not start a JACK server of its own.
    setenv("JACK_NO_START_SERVER", "1", 0);

    const auto drivers = driverName.empty() ? defaultDrivers : std::vector<std::string>{driverName};
    std::string failures;
    LogCollector log;
    for (const auto& name : drivers) {
        std::string why;
        if (fluid_settings_setstr(settings, "audio.driver", name.c_str()) != FLUID_OK) {
            why = "not known to this FluidSynth";
        } else if (auto state = std::make_unique<CallbackState>(sequencer, name == "pulseaudio");
                   fluid_audio_driver_t* driver = new_fluid_audio_driver2(settings, renderPeriod, state.get())) {
            return std::make_unique<FluidOutput>(name, std::move(state), driver);
        } else {
            why = log.take();
            if (why.empty())
                why = "it did not open";
        }
        failures += (failures.empty() ? "" : ", ") + name + " (" + why + ")";
    }
    throw SynthError("No audio output could be opened; tried " + failures);
}

} // namespace midi
