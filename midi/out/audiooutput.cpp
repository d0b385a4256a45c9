#include "midi/out/audiooutput.h"

#include "midi/play/sequencer.h"
#include "midi/synth/synth.h"
#include "midi/synth/synthlog.h"

#include <fluidsynth.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <stop_token>
#include <thread>

namespace midi {

void prepareAudioEnvironment()
{
    setenv("JACK_NO_START_SERVER", "1", 0);
    setenv("PULSE_PROP_media.role", "music", 0);
}

namespace {

class FluidOutput;

// What the driver's callback works on. The sequencer only inside the output's gate.
struct CallbackState {
    explicit CallbackState(Sequencer& sequencer) : sequencer(sequencer) {}
    Sequencer& sequencer;
    FluidOutput* output = nullptr;
};

struct SettingsDeleter {
    void operator()(fluid_settings_t* settings) const { delete_fluid_settings(settings); }
};
using SettingsPtr = std::unique_ptr<fluid_settings_t, SettingsDeleter>;

class FluidOutput : public AudioOutput {
public:
    // ownSettings: the driver's settings, which it keeps (null: it was set up with the
    // synthesiser's own, and goes with that synthesiser).
    FluidOutput(std::string name, int sampleRate, std::unique_ptr<CallbackState> state, SettingsPtr ownSettings)
        : AudioOutput(std::move(name), sampleRate, ownSettings != nullptr), m_state(std::move(state)),
          m_settings(std::move(ownSettings))
    {
        m_state->output = this;
    }
    ~FluidOutput() override
    {
        gate().close();
        if (m_driver)
            delete_fluid_audio_driver(m_driver);
    }
    FluidOutput(const FluidOutput&) = delete;
    FluidOutput& operator=(const FluidOutput&) = delete;

    bool start(fluid_settings_t* settings);
    void tick() noexcept { countCallback(); }
    CallbackGate& callbackGate() noexcept { return gate(); }

private:
    std::unique_ptr<CallbackState> m_state;
    SettingsPtr m_settings;  // outlives the driver
    fluid_audio_driver_t* m_driver = nullptr;
};

int renderPeriod(void* data, int frames, int, float*[], int outCount, float* out[])
{
    auto& state = *static_cast<CallbackState*>(data);
    CallbackGate& gate = state.output->callbackGate();
    markAudioThread();
    state.output->tick();
    if (!gate.enter()) {
        // Let go: silence, and nothing of the engine touched.
        for (int i = 0; i < outCount; ++i)
            std::fill(out[i], out[i] + frames, 0.0f);
        return FLUID_OK;
    }
    if (outCount >= 2) {
        const AudioBlockMark block;
        state.sequencer.process(frames, out[0], out[1]);
    }
    gate.leave();
    return FLUID_OK;
}

bool FluidOutput::start(fluid_settings_t* settings)
{
    m_driver = new_fluid_audio_driver2(settings, renderPeriod, m_state.get());
    return m_driver != nullptr;
}

// Real-time pacing without a sound card: renders one period per period of wall-clock time
// against absolute deadlines, so oversleeping never adds up.
class NullOutput : public AudioOutput {
public:
    explicit NullOutput(Sequencer& sequencer)
        : AudioOutput("null", sequencer.sampleRate(), true), m_thread([this, &sequencer](std::stop_token stop) { run(stop, sequencer); })
    {
    }
    ~NullOutput() override { gate().close(); }
    NullOutput(const NullOutput&) = delete;
    NullOutput& operator=(const NullOutput&) = delete;

private:
    void run(const std::stop_token& stop, Sequencer& sequencer)
    {
        markAudioThread();
        std::vector<float> left(periodFrames);
        std::vector<float> right(periodFrames);
        const auto start = std::chrono::steady_clock::now();
        const auto period = std::chrono::nanoseconds(
            std::int64_t{periodFrames} * 1'000'000'000 / sequencer.sampleRate());
        for (std::int64_t count = 1; !stop.stop_requested(); ++count) {
            countCallback();
            if (gate().enter()) {
                const AudioBlockMark block;
                std::fill(left.begin(), left.end(), 0.0f);
                std::fill(right.begin(), right.end(), 0.0f);
                sequencer.process(periodFrames, left.data(), right.data());
                gate().leave();
            }
            std::this_thread::sleep_until(start + count * period);
        }
    }

    std::jthread m_thread;
};

} // namespace

std::unique_ptr<AudioOutput> AudioOutput::openDriver(Synth& synth, Sequencer& sequencer,
                                                     const std::string& driverName)
{
    if (driverName == "null")
        return std::make_unique<NullOutput>(sequencer);
    // JACK's driver sets the synthesiser to its server's rate, which it finds through the
    // settings the synthesiser was made with; so do drivers we do not know. ALSA's and SDL2's
    // read their settings once, and get settings of their own: the synthesiser behind them
    // may then change while they run.
    SettingsPtr own;
    if (driverName == "alsa" || driverName == "sdl2") {
        own.reset(new_fluid_settings());
        if (!own)
            throw OutputError("it could not be set up");
        fluid_settings_setnum(own.get(), "synth.sample-rate", sequencer.sampleRate());
    }
    fluid_settings_t* settings = own ? own.get() : synth.settings();
    fluid_settings_setint(settings, "audio.period-size", periodFrames);
    fluid_settings_setint(settings, "audio.periods", periodCount);
    // JACK's audio ports go to the system's playback ports, as any player's do: a JACK
    // driver that plays when PulseAudio went away is heard.
    fluid_settings_setint(settings, "audio.jack.autoconnect", 1);
    fluid_settings_setstr(settings, "audio.jack.id", jackClientName);
    if (fluid_settings_setstr(settings, "audio.driver", driverName.c_str()) != FLUID_OK)
        throw OutputError("not known to this FluidSynth");
    // FluidSynth says why a driver failed only through its log.
    SynthLogCapture log;
    auto output = std::make_unique<FluidOutput>(driverName, sequencer.sampleRate(),
                                                std::make_unique<CallbackState>(sequencer), std::move(own));
    if (output->start(settings))
        return output;
    std::string why = log.take();
    throw OutputError(why.empty() ? "it did not open" : why);
}

std::unique_ptr<Output> AudioOutput::open(Synth& synth, Sequencer& sequencer, const std::string& driverName)
{
    return openFirst(synth, sequencer,
                     driverName.empty() ? defaultAudioDrivers() : std::vector<std::string>{driverName});
}

std::unique_ptr<Output> AudioOutput::openFirst(Synth& synth, Sequencer& sequencer,
                                               const std::vector<std::string>& drivers)
{
    std::string failures;
    const OutputPlace place{sequencer, &synth};
    for (const auto& name : drivers) {
        try {
            return makeOutput(name, place);
        } catch (const OutputError& error) {
            failures += (failures.empty() ? "" : ", ") + name + " (" + error.what() + ")";
        }
    }
    throw OutputError("No audio output could be opened; tried " + failures);
}

} // namespace midi
