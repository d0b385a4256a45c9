// The music of DOS games (MUS, XMI, HMP, HMI), converted to MIDI when it is read.
#include "gamesongs.h"
#include "midi/base/filekind.h"
#include "midi/base/song.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using midi::MidiFileError;
using midi::Song;
using midi::SongFormat;
using namespace tonvik::test;

// The bytes of a literal, NULs included, without its final NUL.
template <std::size_t N>
Bytes text(const char (&s)[N])
{
    // N is taken from the array type, not from a search for a zero byte, so zeros inside the
    // literal are kept: "MUS" gives 3 bytes and "FORM\0\0\0\4XMID" gives 12.
    return Bytes(s, s + N - 1);
}

TEST(GameMusic, FormatIsToldByTheFirstBytesAndByTheEnding)
{
    // The last three rows are near misses that must stay Unknown: a FORM of another type, and
    // signatures that stop short.
    const struct {
        Bytes head;
        SongFormat format;
    } heads[] = {
        {musSong(threeNotes(140)), SongFormat::Mus},
        {xmiSong({threeNotes(120)}), SongFormat::Xmi},
        {xmiSequence(threeNotes(120)), SongFormat::Xmi},  // one FORM XMID alone
        {text("CAT \0\0\0\x10XMIDFORM"), SongFormat::Xmi},
        {hmpSong(threeNotes(120), 120), SongFormat::Hmp},
        {hmiSong(threeNotes(120), 120), SongFormat::Hmi},
        {tuneAsSmf(threeNotes(120), 120), SongFormat::Smf},
        {rmid(tuneAsSmf(threeNotes(120), 120)), SongFormat::Rmid},
        {text("FORM\0\0\0\x10XDIZ"), SongFormat::Unknown},
        {text("MUS"), SongFormat::Unknown},
        {text("HMIMIDI"), SongFormat::Unknown},
    };
    // Detection gets at most songFormatHeadBytes bytes, so it can't lean on anything later in the
    // file. The min is needed for short heads such as the 3 bytes of "MUS", because first() with a
    // count above the span's size is undefined.
    for (const auto& row : heads)
        EXPECT_EQ(midi::songFormatOf(std::span(row.head).first(std::min(row.head.size(), midi::songFormatHeadBytes))),
                  row.format)
            << midi::songFormatName(row.format);

    // The ending counts in any case ("descent.Hmp"), and only the last one does: "d.mus.txt" is
    // Unknown, and so is "mus", which has no dot.
    const struct {
        const char* name;
        SongFormat format;
    } names[] = {
        {"doom.mus", SongFormat::Mus}, {"UW.XMI", SongFormat::Xmi},   {"descent.Hmp", SongFormat::Hmp},
        {"a.hmi", SongFormat::Hmi},    {"b.mid", SongFormat::Smf},    {"c.rmi", SongFormat::Rmid},
        {"mus", SongFormat::Unknown},  {"d.mus.txt", SongFormat::Unknown},
    };
    for (const auto& row : names)
        EXPECT_EQ(midi::songFormatOfName(row.name), row.format) << row.name;
}

// Keys of the sounding notes in event order. The mask drops the channel, so 0x93 counts as a
// note-on too, while a note-on of velocity 0 is a note-off in MIDI and is skipped.
std::vector<int> noteKeys(const Song& song)
{
    std::vector<int> keys;
    for (const midi::Event& e : song.events)
        if ((e.status & 0xF0) == 0x90 && e.data2 > 0)
            keys.push_back(e.data1);
    return keys;
}

// Uses the same filter as noteKeys, so both lists line up index by index. The integer division
// drops what is below a microsecond, which keeps tick rounding in nanoseconds out of the exact
// comparisons.
std::vector<std::int64_t> noteTimesUs(const Song& song)
{
    std::vector<std::int64_t> times;
    for (const midi::Event& e : song.events)
        if ((e.status & 0xF0) == 0x90 && e.data2 > 0)
            times.push_back(e.timeNs / 1000);
    return times;
}

// Each format by its own clock: MUS 140 ticks a second, XMI 120, HMP and HMI as their header
// says. The converter alone would make the MUS tune 3.195 s long and an XMI without a tempo
// event three times too slow.
TEST(GameMusic, EachFormatIsTimedByItsOwnClock)
{
    // The XMI rows expect 360, three times the 120 given to threeNotes; the other rows expect the
    // very rate they were built with.
    const struct {
        const char* label;
        Bytes bytes;
        SongFormat format;
        int ticksPerSecond;
    } rows[] = {
        {"MUS", musSong(threeNotes(140)), SongFormat::Mus, 140},
        {"XMI", xmiSong({threeNotes(120)}), SongFormat::Xmi, 360},
        {"XMI of a sequence alone", xmiSequence(threeNotes(120)), SongFormat::Xmi, 360},
        {"HMP at 120 Hz", hmpSong(threeNotes(120), 120), SongFormat::Hmp, 120},
        {"HMP at 60 Hz", hmpSong(threeNotes(60), 60), SongFormat::Hmp, 60},
        {"HMI at 120 Hz", hmiSong(threeNotes(120), 120), SongFormat::Hmi, 120},
        {"HMI at 56 Hz", hmiSong(threeNotes(56), 56), SongFormat::Hmi, 56},
    };
    for (const auto& row : rows) {
        Song song;
        try {
            song = midi::parseMidi(row.bytes);
        } catch (const MidiFileError& error) {
            // A refused row is reported and skipped, since its song was never filled, and the
            // remaining formats are still tested.
            ADD_FAILURE() << row.label << ": " << error.what();
            continue;
        }
        EXPECT_EQ(song.info.source, row.format) << row.label;
        EXPECT_EQ(song.info.ticksPerSecond, row.ticksPerSecond) << row.label;
        EXPECT_EQ(noteKeys(song), (std::vector<int>{60, 64, 67})) << row.label;
        // The same times hold for every row whatever its rate, and they fall on whole ticks: 2.5 s
        // is tick 350 at 140 a second and tick 140 at 56, so no rounding is involved.
        EXPECT_EQ(noteTimesUs(song), (std::vector<std::int64_t>{0, 2'000'000, 2'500'000})) << row.label;
        EXPECT_EQ(song.info.lengthNs / 1000, 3'250'000) << row.label;
    }
}

TEST(GameMusic, HostileFilesAreRefusedWithAMessage)
{
    // Takes the bytes by value, so the shared base songs stay intact for the next row. A patch
    // that reaches past the end first extends the copy with zeros: the MUS cut to 18 bytes and
    // patched with 6 bytes at 18 becomes 24 long.
    const auto with = [](Bytes bytes, std::size_t at, std::initializer_list<std::uint8_t> patch) {
        if (bytes.size() < at + patch.size())
            bytes.resize(at + patch.size(), 0);
        std::copy(patch.begin(), patch.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
        return bytes;
    };
    // The size must not exceed the song's own, or resize would pad with zeros instead of cutting.
    const auto cut = [](Bytes bytes, std::size_t size) {
        bytes.resize(size);
        return bytes;
    };
    const Bytes mus = musSong(threeNotes(140));
    const Bytes xmi = xmiSong({threeNotes(120)});
    const Bytes hmp = hmpSong(threeNotes(120), 120);
    const Bytes hmi = hmiSong(threeNotes(120), 120);
    // The patch offsets index into the bytes that the song builders produce, so a change of layout
    // there must be followed here, or a row damages another field than its label says. Rows at
    // size() - 3 overwrite the tail with a note-on, which removes the track's end mark.
    const struct {
        const char* label;
        Bytes bytes;
        const char* message;  // its start
    } rows[] = {
        {"MUS header alone", cut(mus, 10), "The MUS file ends inside its header"},
        {"MUS score past the end", with(mus, 4, {0xFF, 0x7F}), "The MUS file's score lies outside the file"},
        {"MUS of garbage", with(cut(mus, 18), 18, {0xF7, 0xFF, 0xFF, 0xFF, 0xFF, 0x8F}), "The MUS file"},
        {"XMI whose chunks claim 4 GB", with(xmi, 4, {0xFF, 0xFF, 0xFF, 0xFF}), "The XMI file"},
        {"XMI of one FORM and nothing", text("FORM\0\0\0\4XMID"), "The XMI file"},
        {"HMP at 0 Hz", with(hmp, 56, {0, 0, 0, 0}), "The HMP file's tick rate (0 a second) is not usable"},
        {"HMP of 4 billion tracks", with(hmp, 48, {0xFF, 0xFF, 0xFF, 0xFF}), "The HMP file declares 4294967295 tracks"},
        {"HMP track past the end", with(hmp, 0x308 + 4, {0xFF, 0xFF, 0, 0}), "The HMP file's track 1 lies outside the file"},
        {"HMP track without its end", with(hmp, hmp.size() - 3, {0x90, 60, 100}), "The HMP file's track 1 has no end"},
        {"HMP header alone", cut(hmp, 0x200), "The HMP file ends inside its header"},
        {"HMI at 0 Hz", with(hmi, 212, {0}), "The HMI file's tick rate is 0"},
        {"HMI without tracks", with(hmi, 228, {0}), "The HMI file has no tracks"},
        {"HMI track past the end", with(hmi, 370, {0xFF, 0xFF, 0, 0}), "The HMI file's track 1 lies outside the file"},
        {"HMI track without its end", with(hmi, hmi.size() - 3, {0x90, 60, 100}), "The HMI file's tracks have no end"},
        {"HMI of many tracks in a short file", with(cut(hmi, 380), 228, {200}), "The HMI file"},
    };
    for (const auto& row : rows) {
        // Only MidiFileError counts as a refusal; another exception type leaves the loop and fails
        // the test.
        try {
            midi::parseMidi(row.bytes);
            ADD_FAILURE() << row.label << ": accepted";
        } catch (const MidiFileError& error) {
            const std::string message = error.what();
            // rfind from position 0 can match only at the start, so this is a prefix test: the
            // rows may leave out the rest of a message, as "The XMI file" does.
            EXPECT_EQ(message.rfind(row.message, 0), 0u) << row.label << ": " << message;
            EXPECT_NE(message.back(), '.') << row.label;
        }
    }

    // Sloppy files are read as far as they go.
    const struct {
        const char* label;
        Bytes bytes;
    } sloppy[] = {
        {"MUS score without its end", with(mus, mus.size() - 1, {0x10})},
        {"XMI cut inside its events", cut(xmi, xmi.size() - 8)},
        {"XMI whose first note lasts for ever", with(xmi, 59, {0xFF, 0xFF, 0xFF, 0x7F})},
    };
    // Here a MidiFileError is the failure: the damage lies behind the first note's key, which must
    // still be read.
    for (const auto& row : sloppy) {
        try {
            const Song song = midi::parseMidi(row.bytes);
            // at() throws on an empty list, so a song read without notes fails the test instead of
            // being indexed out of bounds.
            EXPECT_EQ(noteKeys(song).at(0), 60) << row.label;
        } catch (const MidiFileError& error) {
            ADD_FAILURE() << row.label << ": " << error.what();
        }
    }
}

} // namespace
