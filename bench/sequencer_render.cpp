// The sequencer and the synth rendering a piano song offline, as `tonvik --render` and the
// audio callback run them: how many times faster than real time one core renders.
#include "midi/engine/engine.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <vector>

namespace {

const char* soundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";

void renderSeconds(benchmark::State& state, int periodFrames)
{
    if (!std::filesystem::exists(soundFont)) {
        state.SkipWithError("needs the package timgm6mb-soundfont");
        return;
    }
    midi::Engine engine({{soundFont}, ""});
    engine.load(std::string(TONVIK_TEST_MIDI) + "/piano/TheEntertainer.mid");
    midi::Sequencer& sequencer = engine.sequencer();
    std::vector<float> left(periodFrames), right(periodFrames);
    const int seconds = 10;
    const int periods = seconds * midi::Synth::sampleRate / periodFrames;
    for (auto _ : state) {
        sequencer.play(0);
        for (int i = 0; i < periods; ++i) {
            std::fill(left.begin(), left.end(), 0.0f);
            std::fill(right.begin(), right.end(), 0.0f);
            sequencer.process(periodFrames, left.data(), right.data());
        }
        benchmark::DoNotOptimize(left.data());
    }
    state.counters["realtime_x"] = benchmark::Counter(double(seconds) * state.iterations(),
                                                      benchmark::Counter::kIsRate);
}

void BM_RenderPianoSong(benchmark::State& state)
{
    renderSeconds(state, static_cast<int>(state.range(0)));
}
BENCHMARK(BM_RenderPianoSong)->Arg(64)->Arg(2048)->Arg(4096)->Unit(benchmark::kMillisecond);

// A stopped sequencer whose synth has gone quiet: what the audio callback costs while
// nothing plays.
void BM_ProcessIdle(benchmark::State& state)
{
    struct Quiet : midi::EventSink, midi::Renderer {
        void send(const midi::Event&, std::span<const std::uint8_t>, int) override {}
        void silence(int) override {}
        void releaseAll(int) override {}
        void render(int, float*, float*) override {}
        int activeVoices() const override { return 0; }
    } synth;
    midi::Sequencer sequencer(synth, &synth, midi::Synth::sampleRate);
    std::vector<float> left(2048), right(2048);
    for (int i = 0; i < 100; ++i)
        sequencer.process(2048, left.data(), right.data());
    for (auto _ : state)
        sequencer.process(2048, left.data(), right.data());
}
BENCHMARK(BM_ProcessIdle);

} // namespace

BENCHMARK_MAIN();
