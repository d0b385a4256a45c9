// Reading plus timing speed of the MIDI file reader, in MB/s of file, and the size of the
// timeline it builds, in bytes an event (events and SysEx bytes written; the reserve beyond
// them is never touched).
//   bench_reader                       the largest piano file
//   TONVIK_DENSE_MIDI=F bench_reader   also a dense file made by gen_dense_midi
#include "midi/song.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> load(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

fs::path largestPianoFile()
{
    fs::path largest;
    std::uintmax_t size = 0;
    for (const auto& entry : fs::directory_iterator(fs::path(TONVIK_TEST_MIDI) / "piano"))
        if (entry.path().extension() == ".mid" && entry.file_size() > size) {
            size = entry.file_size();
            largest = entry.path();
        }
    return largest;
}

void readAndTime(benchmark::State& state, const fs::path& path)
{
    const std::vector<std::uint8_t> bytes = load(path);
    if (bytes.empty()) {
        state.SkipWithError(("cannot read " + path.string()).c_str());
        return;
    }
    std::size_t events = 0;
    std::size_t timelineBytes = 0;
    for (auto _ : state) {
        midi::Song song = midi::parseMidi(bytes);
        events = song.events.size();
        timelineBytes = song.events.size() * sizeof(midi::Event) + song.sysexData.size();
        benchmark::DoNotOptimize(song.events.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
    state.SetLabel(path.filename().string());
    state.counters["file_bytes"] = static_cast<double>(bytes.size());
    state.counters["events"] = static_cast<double>(events);
    state.counters["timeline_bytes_per_event"] = events ? static_cast<double>(timelineBytes) / events : 0;
    state.counters["event_size"] = sizeof(midi::Event);
}

void largestPiano(benchmark::State& state)
{
    readAndTime(state, largestPianoFile());
}
BENCHMARK(largestPiano)->Unit(benchmark::kMicrosecond);

void denseFile(benchmark::State& state)
{
    const char* path = std::getenv("TONVIK_DENSE_MIDI");
    if (!path) {
        state.SkipWithError("set TONVIK_DENSE_MIDI to a file made by gen_dense_midi");
        return;
    }
    readAndTime(state, path);
}
BENCHMARK(denseFile)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
