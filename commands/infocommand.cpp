/*
 * Prints one song's facts as text lines and holds the song reading it shares with the lyrics
 * command. The file name goes through readSongOrSay, which turns exceptions into a line on err and
 * an empty optional; the info command then stops with 1 before it has written anything to out.
 * Once the song is read the result is 0, and later problems with its bank or words are only notes
 * on err. Times arrive as whole nanoseconds and are cut with integer division.
 */
#include "commands/commands.h"

#include "midi/base/bankbeside.h"
#include "midi/base/lyrics.h"
#include "midi/base/song.h"

#include <cstdio>
#include <exception>
#include <optional>
#include <ostream>

namespace {

// Milliseconds with three decimals, cut (not rounded) to the microsecond.
std::string milliseconds(std::int64_t ns)
{
    // 1,234,567 ns gives 1 and 1234 % 1000, so "1.234".
    char text[48];
    std::snprintf(text, sizeof text, "%lld.%03lld", static_cast<long long>(ns / 1'000'000),
                  static_cast<long long>(ns / 1000 % 1000));
    return text;
}

// m:ss.mmm, the minutes not wrapped at an hour.
std::string minutesSeconds(std::int64_t ns)
{
    // Cutting to whole milliseconds first lets all three fields come from one number: 3,725,042 ms
    // gives 62, 5 and 42, printed "62:05.042".
    const std::int64_t ms = ns / 1'000'000;
    char text[48];
    std::snprintf(text, sizeof text, "%lld:%02lld.%03lld", static_cast<long long>(ms / 60'000),
                  static_cast<long long>(ms / 1000 % 60), static_cast<long long>(ms % 1000));
    return text;
}

// Seconds with three decimals, cut to the millisecond.
std::string seconds(std::int64_t ns)
{
    // 12,345,678,901 ns becomes 12345 ms and prints "12.345".
    const std::int64_t ms = ns / 1'000'000;
    char text[48];
    std::snprintf(text, sizeof text, "%lld.%03lld", static_cast<long long>(ms / 1000),
                  static_cast<long long>(ms % 1000));
    return text;
}

} // namespace

std::optional<midi::Song> readSongOrSay(const std::string& file, std::ostream& err)
{
    try {
        return midi::readMidiFile(file);
    } catch (const midi::MidiFileError& error) {
        // Handlers are tried in order, so the one that adds the file name has to stand before the
        // general one.
        err << "tonvik: " << file << ": " << error.what() << "\n";
    } catch (const std::exception& error) {
        err << "tonvik: " << error.what() << "\n";
    }
    return std::nullopt;
}

int runInfoCommand(const std::string& file, std::ostream& out, std::ostream& err)
{
    return runInfoCommand(file, out, err, true);
}

int runInfoCommand(const std::string& file, std::ostream& out, std::ostream& err, bool banksBeside)
{
    const std::optional<midi::Song> read = readSongOrSay(file, err);
    if (!read)
        return 1;
    // A reference into the optional, which therefore has to outlive every use of song and info
    // below.
    const midi::Song& song = *read;
    const midi::SongInfo& info = song.info;
    // A game's music is converted to MIDI first; the facts below are those of the MIDI.
    if (midi::isGameFormat(info.source))
        out << "converted_from: " << midi::songFormatName(info.source) << "\n";
    out << "format: " << info.format << "\n"
        << "tracks: " << info.trackCount << "\n"
        << "division: " << info.division << "\n"
        << "events: " << info.eventCount << "\n"
        << "notes: " << info.noteCount << "\n"
        << "length_ms: " << milliseconds(info.lengthNs) << "\n"
        << "length: " << minutesSeconds(info.lengthNs) << "\n";
    if (info.loop) {
        // Markers named loopStart and loopEnd go without saying; the controllers are named.
        out << "loop: " << seconds(info.loop->startNs) << " " << seconds(info.loop->endNs);
        // Any other kind of mark adds nothing after the two times. A loopPlays of 0 prints "for
        // ever", 1 "1 time" and 2 "2 times".
        if (info.loopMarks == midi::LoopMarks::Controller111)
            out << " (controller 111)";
        else if (info.loopMarks == midi::LoopMarks::Controllers116And117)
            out << " (controllers 116/117, "
                << (info.loopPlays == 0 ? std::string("for ever")
                                        : std::to_string(info.loopPlays) + (info.loopPlays == 1 ? " time" : " times"))
                << ")";
        out << "\n";
    }
    const midi::Lyrics lyrics = midi::readLyrics(song);
    if (!lyrics.title.empty())
        out << "title: " << lyrics.title << "\n";
    if (!lyrics.author.empty())
        out << "author: " << lyrics.author << "\n";
    if (!lyrics.copyright.empty())
        out << "copyright: " << lyrics.copyright << "\n";
    // Sent to err so that out keeps only fact lines; the bank lookup still follows.
    if (!song.bankProblem.empty())
        err << "tonvik: " << file << ": " << song.bankProblem << "\n";
    if (const auto bank = midi::bankFor(song, file, banksBeside))
        out << "bank: " << midi::bankText(*bank) << "\n";
    out << "lyrics: " << lyrics.syllableCount() << " syllables\n";
    if (lyrics.cut)
        err << "tonvik: " << file << ": " << midi::wordsCutNote << "\n";
    return 0;
}
