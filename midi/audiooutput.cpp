#include "midi/audiooutput.h"

#include "midi/sequencer.h"
#include "midi/synth.h"

#include <fluidsynth.h>

#include <algorithm>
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

int renderPeriod(void* data, int frames, int, float*[], int outCount, float* out[])
{
    if (outCount >= 2)
        static_cast<Sequencer*>(data)->process(frames, out[0], out[1]);
    return FLUID_OK;
}

class FluidOutput : public AudioOutput {
public:
    FluidOutput(std::string name, fluid_audio_driver_t* driver)
        : AudioOutput(std::move(name)), m_driver(driver)
    {
    }
    ~FluidOutput() override { delete_fluid_audio_driver(m_driver); }
    FluidOutput(const FluidOutput&) = delete;
    FluidOutput& operator=(const FluidOutput&) = delete;

private:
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
        } else if (fluid_audio_driver_t* driver =
                       new_fluid_audio_driver2(settings, renderPeriod, &sequencer)) {
            return std::make_unique<FluidOutput>(name, driver);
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
