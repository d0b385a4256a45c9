#pragma once

#include "midi/base/filekind.h"

#include <cstdint>
#include <span>
#include <vector>

namespace midi {

// A game's song converted to a Standard MIDI File, and the clock its ticks run by. The
// converted file's own division and tempo only come near the format's clock (a MUS note of
// 2 s would last 1.966 s, an XMI without a tempo event would play three times too slowly), so
// its ticks are timed by `ticksPerSecond` instead and its tempo events change nothing, as in
// the game: MUS runs at 140 ticks a second, XMI at 120 (the converter counts three to each),
// HMP and HMI at the rate their header gives.
struct ConvertedSong {
    std::vector<std::uint8_t> smf;
    int ticksPerSecond = 0;
};

// The largest game song that is converted; real ones are a few kilobytes.
constexpr std::size_t maxGameSongBytes = std::size_t{16} << 20;

// Converts a MUS, XMI, HMP or HMI file to MIDI with libWildMidi, which is loaded the first
// time a game's song is read. The conversion runs in a child process of its own, so that a
// hostile file that would crash or hang the library costs only that child: it gets a few
// seconds, and its answer is read by the program's own MIDI reader. Throws MidiFileError with
// a plain message when the library is missing or the file is refused.
ConvertedSong convertGameSong(std::span<const std::uint8_t> bytes, SongFormat format);

} // namespace midi
