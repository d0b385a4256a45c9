// libFuzzer target for the MIDI file reader: any bytes either read as a song whose timeline
// (and loop) holds together, or are refused with a MidiFileError. Nothing else may happen.
// A song that is read has its words read too: syllables with text, in time, within the song.
//
// Byte-level mutation seldom makes a file of many tracks: every track needs its own chunk
// header with a matching length, and the header's track count must follow. So beside
// libFuzzer's own mutations this target has a few that know the file's chunks: copy a track
// many times, repeat a run of events inside a track, and change the format. They keep the
// chunk lengths and the track count right, so the reader goes past the header.
//
// The same file builds a replay program for the test run (fuzz/replay.cpp supplies main()).
#include "midi/base/lyrics.h"
#include "midi/base/song.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        const midi::Song song = midi::parseMidi({data, size});
        std::int64_t previous = 0;
        for (const midi::Event& event : song.events) {
            if (event.timeNs < previous || event.timeNs > song.info.lengthNs)
                __builtin_trap();
            if (std::uint64_t{event.dataOffset} + event.dataLength > song.sysexData.size())
                __builtin_trap();
            if (event.status < 0x80 || event.data1 > 0x7F || event.data2 > 0x7F)
                __builtin_trap();
            previous = event.timeNs;
        }
        if (song.events.size() > size || song.sysexData.size() > size || song.info.noteCount > song.info.eventCount)
            __builtin_trap();
        // A loop lies within the song and is not empty.
        if (const auto& loop = song.info.loop;
            loop && (loop->startNs < 0 || loop->startNs >= loop->endNs || loop->endNs > song.info.lengthNs))
            __builtin_trap();
        for (const midi::TextEvent& text : song.texts)
            if (text.timeNs < 0 || text.timeNs > song.info.lengthNs ||
                std::uint64_t{text.offset} + text.length > song.textData.size())
                __builtin_trap();
        const midi::Lyrics lyrics = midi::readLyrics(song);
        if (lyrics.syllableCount() > midi::maxSyllables)
            __builtin_trap();
        for (const midi::LyricLine& line : lyrics.lines)
            for (const midi::Syllable& syllable : line.syllables)
                if (syllable.text.empty() || syllable.timeNs < 0 || syllable.timeNs > song.info.lengthNs)
                    __builtin_trap();
        (void)midi::lrcText(lyrics);
    } catch (const midi::MidiFileError& error) {
        if (!*error.what())
            __builtin_trap();
    }
    return 0;
}

#ifndef TONVIK_FUZZ_REPLAY

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t maxSize);

namespace {

struct Chunk {
    std::size_t begin = 0;  // of its 8-byte header
    std::size_t length = 0; // of its body
};

std::uint32_t readBe32(const std::uint8_t* bytes)
{
    return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 | std::uint32_t{bytes[2]} << 8 | bytes[3];
}

void writeBe32(std::uint8_t* bytes, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// The complete track chunks of a Standard MIDI File, in file order; empty when the bytes do
// not start with a header chunk.
std::vector<Chunk> trackChunks(const std::uint8_t* data, std::size_t size)
{
    std::vector<Chunk> tracks;
    if (size < 14 || std::memcmp(data, "MThd", 4) != 0)
        return tracks;
    std::size_t offset = 8 + std::size_t{readBe32(data + 4)};
    while (offset + 8 <= size) {
        const std::size_t length = readBe32(data + offset + 4);
        if (length > size - offset - 8)
            break;
        if (std::memcmp(data + offset, "MTrk", 4) == 0)
            tracks.push_back({offset, length});
        offset += 8 + length;
    }
    return tracks;
}

// Mostly a few (up to 128, where libFuzzer's hit counters stop telling counts apart), now
// and then very many (up to 65536): large files are slow to run, so they stay rare.
std::size_t howMany(std::minstd_rand& random)
{
    const unsigned exponent = random() % 16 == 0 ? 8 + random() % 9 : random() % 8;
    return std::size_t{1} << exponent;
}

void setTrackCount(std::uint8_t* data, std::size_t count)
{
    const auto value = static_cast<std::uint16_t>(std::min<std::size_t>(count, 0xFFFF));
    data[10] = static_cast<std::uint8_t>(value >> 8);
    data[11] = static_cast<std::uint8_t>(value);
}

// Appends copies of one track until the file holds up to `copies` more tracks.
std::size_t copyTrack(std::uint8_t* data, std::size_t size, std::size_t maxSize, std::minstd_rand& random)
{
    const std::vector<Chunk> tracks = trackChunks(data, size);
    if (tracks.empty())
        return 0;
    const Chunk track = tracks[random() % tracks.size()];
    const std::size_t chunkBytes = 8 + track.length;
    std::size_t copies = howMany(random);
    copies = std::min(copies, (maxSize - size) / chunkBytes);
    if (copies == 0)
        return 0;
    std::vector<std::uint8_t> chunk(data + track.begin, data + track.begin + chunkBytes);
    for (std::size_t i = 0; i < copies; ++i)
        std::memcpy(data + size + i * chunkBytes, chunk.data(), chunkBytes);
    setTrackCount(data, tracks.size() + copies);
    return size + copies * chunkBytes;
}

// Repeats a run of bytes inside one track (a tempo change, a note, a few events) many times
// and fixes the chunk's length.
std::size_t repeatEvents(std::uint8_t* data, std::size_t size, std::size_t maxSize, std::minstd_rand& random)
{
    const std::vector<Chunk> tracks = trackChunks(data, size);
    if (tracks.empty())
        return 0;
    const Chunk track = tracks[random() % tracks.size()];
    if (track.length < 2)
        return 0;
    const std::size_t body = track.begin + 8;
    const std::size_t first = body + random() % track.length;
    const std::size_t runBytes = 1 + random() % std::min<std::size_t>(16, body + track.length - first);
    std::size_t times = howMany(random);
    times = std::min({times, (maxSize - size) / runBytes, (0xFFFFFFFFu - track.length) / runBytes});
    if (times == 0)
        return 0;
    const std::size_t added = times * runBytes;
    const std::vector<std::uint8_t> run(data + first, data + first + runBytes);
    std::memmove(data + first + runBytes + added, data + first + runBytes, size - first - runBytes);
    for (std::size_t i = 1; i <= times; ++i)
        std::memcpy(data + first + i * runBytes, run.data(), runBytes);
    writeBe32(data + track.begin + 4, static_cast<std::uint32_t>(track.length + added));
    return size + added;
}

std::size_t setFormat(std::uint8_t* data, std::size_t size, std::minstd_rand& random)
{
    if (trackChunks(data, size).empty())
        return 0;
    data[8] = 0;
    data[9] = static_cast<std::uint8_t>(random() % 3);
    return size;
}

} // namespace

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t maxSize,
                                               unsigned int seed)
{
    std::minstd_rand random(seed);
    std::size_t result = 0;
    switch (random() % 8) {
    case 0:
        result = copyTrack(data, size, maxSize, random);
        break;
    case 1:
        result = repeatEvents(data, size, maxSize, random);
        break;
    case 2:
        result = setFormat(data, size, random);
        break;
    default:
        break;
    }
    return result ? result : LLVMFuzzerMutate(data, size, maxSize);
}

#endif
