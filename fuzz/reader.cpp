// libFuzzer target for the MIDI file reader: any bytes either read as a song whose timeline
// holds together, or are refused with a MidiFileError. Nothing else may happen.
#include "midi/song.h"

#include <cstddef>
#include <cstdint>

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
    } catch (const midi::MidiFileError& error) {
        if (!*error.what())
            __builtin_trap();
    }
    return 0;
}
