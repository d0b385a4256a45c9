// Writes a dense Standard MIDI File for reading benchmarks: format 1, a tempo track with a
// tempo change every bar, and note tracks full of short overlapping notes in running status.
//   gen_dense_midi OUT.mid [NOTES (default 1048576)] [NOTE_TRACKS (default 16)]
// The output depends only on the arguments.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

void putVlq(Bytes& out, std::uint32_t value)
{
    std::uint8_t buffer[4];
    int count = 0;
    buffer[count++] = value & 0x7F;
    while (value >>= 7)
        buffer[count++] = static_cast<std::uint8_t>(0x80 | (value & 0x7F));
    while (count > 0)
        out.push_back(buffer[--count]);
}

void putBe32(Bytes& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void putChunk(Bytes& file, const Bytes& track)
{
    file.insert(file.end(), {'M', 'T', 'r', 'k'});
    putBe32(file, static_cast<std::uint32_t>(track.size()));
    file.insert(file.end(), track.begin(), track.end());
}

struct Random {
    std::uint64_t state;
    std::uint32_t next(std::uint32_t below)
    {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::uint32_t>((state >> 33) % below);
    }
};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::cerr << "usage: gen_dense_midi OUT.mid [NOTES] [NOTE_TRACKS]\n";
        return 2;
    }
    const long notes = argc > 2 ? std::atol(argv[2]) : 1L << 20;
    const long tracks = argc > 3 ? std::atol(argv[3]) : 16;
    if (notes < 1 || tracks < 1 || tracks > 1000) {
        std::cerr << "gen_dense_midi: NOTES must be positive and NOTE_TRACKS within 1..1000\n";
        return 2;
    }
    constexpr std::uint32_t division = 480;
    const long notesPerTrack = (notes + tracks - 1) / tracks;

    Bytes file{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1};
    file.push_back(static_cast<std::uint8_t>((tracks + 1) >> 8));
    file.push_back(static_cast<std::uint8_t>(tracks + 1));
    file.push_back(division >> 8);
    file.push_back(division & 0xFF);

    // Each note track advances about 30 ticks a note; the tempo track covers that span.
    const std::uint64_t spanTicks = static_cast<std::uint64_t>(notesPerTrack) * 30 + division * 4;
    Bytes tempo;
    const char name[] = "Dense benchmark song";
    tempo.insert(tempo.end(), {0x00, 0xFF, 0x03, sizeof name - 1});
    tempo.insert(tempo.end(), name, name + sizeof name - 1);
    Random random{12345};
    for (std::uint64_t tick = 0; tick < spanTicks; tick += division * 4) {
        const std::uint32_t us = 400000 + random.next(200000);
        putVlq(tempo, tick == 0 ? 0 : division * 4);
        tempo.insert(tempo.end(), {0xFF, 0x51, 0x03, static_cast<std::uint8_t>(us >> 16),
                                   static_cast<std::uint8_t>(us >> 8), static_cast<std::uint8_t>(us)});
    }
    tempo.insert(tempo.end(), {0x00, 0xFF, 0x2F, 0x00});
    putChunk(file, tempo);

    long written = 0;
    for (long t = 0; t < tracks; ++t) {
        Bytes track;
        const auto channel = static_cast<std::uint8_t>(t % 16 == 9 ? 0 : t % 16);
        track.insert(track.end(), {0x00, static_cast<std::uint8_t>(0xC0 | channel),
                                   static_cast<std::uint8_t>(t % 128)});
        track.push_back(0x00);
        track.push_back(static_cast<std::uint8_t>(0x90 | channel));
        bool first = true;
        // Each note starts, then the previous one ends: note-on of velocity 0, running status.
        std::uint8_t previousKey = 0;
        for (long n = 0; n < notesPerTrack && written < notes; ++n, ++written) {
            const auto key = static_cast<std::uint8_t>(36 + random.next(60));
            const auto velocity = static_cast<std::uint8_t>(40 + random.next(80));
            if (!first)
                putVlq(track, random.next(60));
            track.insert(track.end(), {key, velocity});
            if (!first)
                track.insert(track.end(), {0x00, previousKey, 0x00});
            first = false;
            previousKey = key;
        }
        track.insert(track.end(), {0x10, previousKey, 0x00, 0x00, 0xFF, 0x2F, 0x00});
        putChunk(file, track);
    }

    std::ofstream out(argv[1], std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    if (!out) {
        std::cerr << "gen_dense_midi: cannot write " << argv[1] << "\n";
        return 1;
    }
    std::cout << argv[1] << ": " << written << " notes in " << tracks << " note tracks, "
              << file.size() << " bytes\n";
    return 0;
}
