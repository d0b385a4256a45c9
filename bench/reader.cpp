// Reading plus timing speed of the MIDI file reader, in MB/s of file, and the size of the
// timeline it builds, in bytes an event (events and SysEx bytes written).
//   bench_reader                       the largest piano file, and hostile files of 10 MB
//   TONVIK_DENSE_MIDI=F bench_reader   also a dense file made by gen_dense_midi
// The hostile files are built in memory, each the worst of its kind at 10 MB: most tracks,
// most events, most tempo changes. Reading time must grow with the file's size only.
#include "midi/base/song.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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

void readAndTime(benchmark::State& state, const std::vector<std::uint8_t>& bytes, const std::string& label)
{
    std::size_t events = 0;
    std::size_t timelineBytes = 0;
    for (auto _ : state) {
        midi::Song song = midi::parseMidi(bytes);
        events = song.events.size();
        timelineBytes = song.events.size() * sizeof(midi::Event) + song.sysexData.size();
        benchmark::DoNotOptimize(song.events.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
    state.SetLabel(label);
    state.counters["file_bytes"] = static_cast<double>(bytes.size());
    state.counters["events"] = static_cast<double>(events);
    state.counters["timeline_bytes_per_event"] = events ? static_cast<double>(timelineBytes) / events : 0;
    state.counters["event_size"] = sizeof(midi::Event);
}

void readAndTime(benchmark::State& state, const fs::path& path)
{
    const std::vector<std::uint8_t> bytes = load(path);
    if (bytes.empty()) {
        state.SkipWithError(("cannot read " + path.string()).c_str());
        return;
    }
    readAndTime(state, bytes, path.filename().string());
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

// --- Hostile files of about 10 MB --------------------------------------------------------

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t hostileBytes = 10'000'000;
constexpr int mostTracks = 65535;

void putBe(Bytes& out, std::uint32_t value, int bytes)
{
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

Bytes header(int format, int tracks, int division)
{
    Bytes out{'M', 'T', 'h', 'd', 0, 0, 0, 6};
    putBe(out, static_cast<std::uint32_t>(format), 2);
    putBe(out, static_cast<std::uint32_t>(tracks), 2);
    putBe(out, static_cast<std::uint32_t>(division), 2);
    return out;
}

void putTrack(Bytes& file, const Bytes& track)
{
    file.insert(file.end(), {'M', 'T', 'r', 'k'});
    putBe(file, static_cast<std::uint32_t>(track.size()), 4);
    file.insert(file.end(), track.begin(), track.end());
}

const Bytes endOfTrack = {0, 0xFF, 0x2F, 0};

// One track of tempo changes, one a tick, filling what the other tracks leave; each of
// those holds one note. In format 2 every track is its own sequence with its own tempo map.
Bytes tempoTrackAndManyTracks(int format)
{
    const Bytes note = {0, 0x90, 60, 64};
    const std::size_t others = (note.size() + endOfTrack.size() + 8) * (mostTracks - 1);
    Bytes tempos;
    while (tempos.size() + 7 + endOfTrack.size() + 8 + 14 + others <= hostileBytes)
        tempos.insert(tempos.end(), {1, 0xFF, 0x51, 3, 0x07, static_cast<std::uint8_t>(tempos.size()), 0x20});
    tempos.insert(tempos.end(), endOfTrack.begin(), endOfTrack.end());
    Bytes file = header(format, mostTracks, 96);
    putTrack(file, tempos);
    Bytes other = note;
    other.insert(other.end(), endOfTrack.begin(), endOfTrack.end());
    for (int i = 1; i < mostTracks; ++i)
        putTrack(file, other);
    return file;
}

// The most tracks, each note at the same ticks as in every other track, so that merging
// them by time changes track at every event.
Bytes interleavedTracks()
{
    const std::size_t perTrack = (hostileBytes - 14) / mostTracks - 8;
    Bytes track = {0, 0x90, 60, 64};
    while (track.size() + 3 + endOfTrack.size() <= perTrack)
        track.insert(track.end(), {1, 60, static_cast<std::uint8_t>(track.size() & 0x7F)});
    track.insert(track.end(), endOfTrack.begin(), endOfTrack.end());
    Bytes file = header(1, mostTracks, 96);
    for (int i = 0; i < mostTracks; ++i)
        putTrack(file, track);
    return file;
}

// Half the file a tempo change every tick, the other half notes on the same ticks.
Bytes tempoEveryTick()
{
    Bytes tempos;
    Bytes notes = {0, 0x90, 60, 64};
    while (tempos.size() + notes.size() < hostileBytes - 40) {
        tempos.insert(tempos.end(), {1, 0xFF, 0x51, 3, 0x07, static_cast<std::uint8_t>(tempos.size()), 0x20});
        notes.insert(notes.end(), {1, 60, 64, 0, 62, 64});
    }
    tempos.insert(tempos.end(), endOfTrack.begin(), endOfTrack.end());
    notes.insert(notes.end(), endOfTrack.begin(), endOfTrack.end());
    Bytes file = header(1, 2, 96);
    putTrack(file, tempos);
    putTrack(file, notes);
    return file;
}

// One track of the shortest events there are: a delta and one data byte in running status
// (program changes), or a delta, F0 and a length of 0 (empty SysEx).
Bytes shortestEvents(const Bytes& first, const Bytes& event)
{
    Bytes track = first;
    while (track.size() + event.size() + endOfTrack.size() + 22 <= hostileBytes)
        track.insert(track.end(), event.begin(), event.end());
    track.insert(track.end(), endOfTrack.begin(), endOfTrack.end());
    Bytes file = header(0, 1, 96);
    putTrack(file, track);
    return file;
}

void hostile(benchmark::State& state, const Bytes& bytes, const char* label)
{
    readAndTime(state, bytes, label);
}

BENCHMARK_CAPTURE(hostile, format2TempoTrack, tempoTrackAndManyTracks(2), "format 2, 65535 sequences, 1.3M tempo changes in the first")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(hostile, format1TempoTrack, tempoTrackAndManyTracks(1), "format 1, the same tracks")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(hostile, interleavedTracks, interleavedTracks(), "format 1, 65535 tracks merged event by event")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(hostile, tempoEveryTick, tempoEveryTick(), "a tempo change at every tick of the notes")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(hostile, twoByteEvents, shortestEvents({0, 0xC0, 1}, {0, 1}), "2-byte program changes")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(hostile, emptySysex, shortestEvents({0, 0xF0, 0}, {0, 0xF0, 0}), "3-byte empty SysEx")
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
