// Writes a dense Standard MIDI File for reading and playing benchmarks.
//   gen_dense_midi OUT.mid [NOTES (default 1048576)] [NOTE_TRACKS (default 16)]
//       format 1, a tempo track with a tempo change every bar, and note tracks full of short
//       notes in running status, each ending as the next begins (one voice a track)
//   gen_dense_midi --notes-per-second RATE OUT.mid [NOTES] [NOTE_TRACKS]
//       black MIDI: NOTES spread evenly over NOTES / RATE seconds at one tempo, with chords
//       and notes of 20 to 400 ms that overlap, so that far more notes sound at once than
//       the synthesiser has voices (1M notes at 16667 a second last a minute)
// The output depends only on the arguments.
#include <algorithm>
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

void putHeader(Bytes& file, long tracks, std::uint32_t division)
{
    file.insert(file.end(), {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1});
    file.push_back(static_cast<std::uint8_t>(tracks >> 8));
    file.push_back(static_cast<std::uint8_t>(tracks));
    file.push_back(static_cast<std::uint8_t>(division >> 8));
    file.push_back(static_cast<std::uint8_t>(division));
}

std::uint8_t channelOf(long track)
{
    return static_cast<std::uint8_t>(track % 16 == 9 ? 0 : track % 16);
}

// Black MIDI at `rate` notes a second: one tempo (a tick is 10 us), each track's notes at
// random gaps around their mean, three in four of them starting a chord of up to 4 notes.
Bytes blackMidi(long notes, long tracks, double rate, long& written)
{
    constexpr std::uint32_t division = 1000;
    constexpr std::uint32_t usPerQuarter = 10000;  // 10 us a tick
    constexpr double ticksPerSecond = 1e6 * division / usPerQuarter;
    Bytes file;
    putHeader(file, tracks + 1, division);
    Bytes tempo;
    const char name[] = "Black MIDI benchmark song";
    tempo.insert(tempo.end(), {0x00, 0xFF, 0x03, sizeof name - 1});
    tempo.insert(tempo.end(), name, name + sizeof name - 1);
    tempo.insert(tempo.end(), {0x00, 0xFF, 0x51, 0x03, 0x00, usPerQuarter >> 8, usPerQuarter & 0xFF});
    tempo.insert(tempo.end(), {0x00, 0xFF, 0x2F, 0x00});
    putChunk(file, tempo);

    struct Message {
        std::uint64_t tick;
        std::uint8_t key;
        std::uint8_t velocity;  // 0: the note's end
    };
    Random random{4242};
    const long notesPerTrack = (notes + tracks - 1) / tracks;
    // Mean ticks between one track's chords; a chord holds 1 note, or 1 to 4 of them.
    constexpr double meanChord = 0.25 * 1 + 0.75 * 2.5;
    const double meanGap = ticksPerSecond * static_cast<double>(tracks) / rate * meanChord;
    written = 0;
    for (long t = 0; t < tracks; ++t) {
        std::vector<Message> messages;
        messages.reserve(2 * static_cast<std::size_t>(notesPerTrack));
        std::uint64_t tick = 0;
        for (long n = 0; n < notesPerTrack && written < notes;) {
            const long chord = random.next(4) == 0 ? 1 : 1 + static_cast<long>(random.next(4));
            for (long c = 0; c < chord && n < notesPerTrack && written < notes; ++c, ++n, ++written) {
                const auto key = static_cast<std::uint8_t>(24 + random.next(84));
                const auto velocity = static_cast<std::uint8_t>(30 + random.next(97));
                const auto length = static_cast<std::uint64_t>(ticksPerSecond * (0.02 + random.next(381) / 1000.0));
                messages.push_back({tick, key, velocity});
                messages.push_back({tick + length, key, 0});
            }
            tick += random.next(static_cast<std::uint32_t>(2 * meanGap) + 1);
        }
        // Ends before starts at the same tick, so that a key struck again sounds.
        std::stable_sort(messages.begin(), messages.end(), [](const Message& a, const Message& b) {
            return a.tick < b.tick || (a.tick == b.tick && a.velocity == 0 && b.velocity != 0);
        });
        Bytes track;
        const std::uint8_t channel = channelOf(t);
        track.insert(track.end(),
                     {0x00, static_cast<std::uint8_t>(0xC0 | channel), static_cast<std::uint8_t>(t % 8)});
        track.insert(track.end(), {0x00, static_cast<std::uint8_t>(0x90 | channel)});
        std::uint64_t last = 0;
        bool first = true;
        for (const Message& message : messages) {
            if (!first)
                putVlq(track, static_cast<std::uint32_t>(message.tick - last));
            track.insert(track.end(), {message.key, message.velocity});
            last = message.tick;
            first = false;
        }
        track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});
        putChunk(file, track);
    }
    return file;
}

bool writeFile(const char* path, const Bytes& file)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    if (!out) {
        std::cerr << "gen_dense_midi: cannot write " << path << "\n";
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    double rate = 0;
    if (argc > 2 && std::string(argv[1]) == "--notes-per-second") {
        rate = std::atof(argv[2]);
        argv += 2;
        argc -= 2;
        if (!(rate > 0)) {
            std::cerr << "gen_dense_midi: --notes-per-second needs a positive number\n";
            return 2;
        }
    }
    if (argc < 2) {
        std::cerr << "usage: gen_dense_midi [--notes-per-second RATE] OUT.mid [NOTES] [NOTE_TRACKS]\n";
        return 2;
    }
    const long notes = argc > 2 ? std::atol(argv[2]) : 1L << 20;
    const long tracks = argc > 3 ? std::atol(argv[3]) : 16;
    if (notes < 1 || tracks < 1 || tracks > 1000) {
        std::cerr << "gen_dense_midi: NOTES must be positive and NOTE_TRACKS within 1..1000\n";
        return 2;
    }
    if (rate > 0) {
        long written = 0;
        const Bytes file = blackMidi(notes, tracks, rate, written);
        if (!writeFile(argv[1], file))
            return 1;
        std::cout << argv[1] << ": " << written << " notes in " << tracks << " note tracks over about "
                  << static_cast<long>(static_cast<double>(written) / rate) << " s, " << file.size() << " bytes\n";
        return 0;
    }
    constexpr std::uint32_t division = 480;
    const long notesPerTrack = (notes + tracks - 1) / tracks;

    Bytes file;
    putHeader(file, tracks + 1, division);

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
        const std::uint8_t channel = channelOf(t);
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

    if (!writeFile(argv[1], file))
        return 1;
    std::cout << argv[1] << ": " << written << " notes in " << tracks << " note tracks, "
              << file.size() << " bytes\n";
    return 0;
}
