/*
 * Builds small MIDI files in memory, parses them and compares the resulting song with times and
 * counts worked out by hand. Tables of cases cover files that must be refused with an exact
 * message, damaged files that must still yield their readable part, and loop points; single tests
 * cover timing, event order, song information and memory use. Most files come from SmfBuilder,
 * whose calls take a delta time first, so positions in a track are running sums of those numbers.
 * Many cases use 500 ticks a quarter, which lets ticks be read as milliseconds until a tempo
 * changes. No state is shared between tests, as each one builds its own bytes.
 */
#include "midi/base/song.h"
#include "smfbuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using midi::Event;
using midi::MidiFileError;
using midi::Song;
using tonvik::test::append;
using tonvik::test::Bytes;
using tonvik::test::rmid;
using tonvik::test::SmfBuilder;

// The memory test further down is stricter for the densest track: two bytes of file an event at 12
// bytes each leave room for 24 bytes, so an Event that grew to 32 would pass here and fail there.
static_assert(sizeof(Event) <= 32, "a timeline event must stay within 32 bytes");

// Nanoseconds in a millisecond, the factor between the tables' times and the song's.
constexpr std::int64_t ms = 1'000'000;

Song parse(const Bytes& bytes)
{
    return midi::parseMidi(bytes);
}

// Copies the characters alone, without a terminating zero, so the file is exactly as long as the
// text.
Bytes text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// Keys of the note-ons that sound, in timeline order.
std::vector<int> noteKeys(const Song& song)
{
    std::vector<int> keys;
    // The mask drops the channel, so notes of all 16 channels count. A note-on of velocity 0 ends
    // a note and is left out.
    for (const Event& e : song.events)
        if ((e.status & 0xF0) == 0x90 && e.data2 > 0)
            keys.push_back(e.data1);
    return keys;
}

// Uses the same filter as noteKeys(), so entry i of both lists is the same note. The division
// drops fractions of a millisecond; tests that need exact times compare timeNs itself.
std::vector<std::int64_t> noteTimesMs(const Song& song)
{
    std::vector<std::int64_t> times;
    for (const Event& e : song.events)
        if ((e.status & 0xF0) == 0x90 && e.data2 > 0)
            times.push_back(e.timeNs / ms);
    return times;
}

// Division 500 at the default tempo makes one tick a millisecond.
SmfBuilder oneTrackSong(const std::function<void(tonvik::test::TrackBuilder&)>& fill)
{
    // At 500000 microseconds a quarter, 500 ticks make 1000 microseconds each. The callback writes
    // the end of track itself, since some cases are about a track that has none.
    SmfBuilder smf(0, 500);
    fill(smf.track());
    return smf;
}

// --- Files that cannot be read -----------------------------------------------------------

struct BadFile {
    const char* label;
    // A function rather than the bytes themselves, so a file is built when its test runs and not
    // while the tests are being registered.
    std::function<Bytes()> bytes;
    const char* message;
};

// GoogleTest prints a failing test's parameter with this operator; without it, the raw bytes of
// the struct would be shown.
std::ostream& operator<<(std::ostream& out, const BadFile& c)
{
    return out << c.label;
}

class RefusesBadFile : public testing::TestWithParam<BadFile> {
};

// Passes only if parsing throws MidiFileError with exactly the expected text. FAIL() ends the test
// when the file is accepted, and an exception of another type is not caught here, so GoogleTest
// reports it as a failure.
TEST_P(RefusesBadFile, WithItsMessage)
{
    const BadFile& c = GetParam();
    try {
        parse(c.bytes());
        FAIL() << "accepted";
    } catch (const MidiFileError& error) {
        EXPECT_EQ(std::string(error.what()), c.message);
        EXPECT_NE(std::string(error.what()).back(), '.');
    }
}

const Bytes header = {'M', 'T', 'h', 'd', 0, 0, 0, 6};

// Byte positions in the messages count from the start of the file. The header chunk takes 14 bytes
// and a track's head 8, so the first track's data begins at byte 22. An overlong delta is reported
// there, where the number starts; an overlong meta length at 25, after the delta, 0xFF and the
// type; a stray data byte at 23, after its delta. In an SMPTE division the high byte is the
// negated frame rate: 0xE9 is -23, which is refused, and 0xE7 is -25, which is accepted but comes
// with 0 ticks.
INSTANTIATE_TEST_SUITE_P(
    Reader, RefusesBadFile,
    testing::Values(
        BadFile{"empty", [] { return Bytes{}; }, "The file is empty"},
        BadFile{"plain text", [] { return text("hello, this is no music"); }, "The file is not a MIDI file"},
        BadFile{"header cut short",
                [] { return Bytes{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1}; },
                "The file ends inside its header"},
        BadFile{"header length under 6",
                [] { return Bytes{'M', 'T', 'h', 'd', 0, 0, 0, 4, 0, 1, 0, 1}; },
                "The file's header is too short"},
        BadFile{"header length past the end",
                [] { return Bytes{'M', 'T', 'h', 'd', 0xFF, 0xFF, 0xFF, 0xFF, 0, 1, 0, 1, 0, 96}; },
                "The file ends inside its header"},
        BadFile{"format 3",
                [] { SmfBuilder s(3, 96); s.track().end(); return s.build(); },
                "The file has an unknown format (3)"},
        BadFile{"no tracks declared",
                [] { SmfBuilder s(1, 96); s.declareTracks(0); return s.build(); },
                "The file has no tracks"},
        BadFile{"division 0",
                [] { SmfBuilder s(0, 0); s.track().end(); return s.build(); },
                "The file's time division is 0"},
        BadFile{"SMPTE at 23 frames a second",
                [] { SmfBuilder s(0, 0xE928); s.track().end(); return s.build(); },
                "The file's SMPTE frame rate is not 24, 25, 29.97 or 30 frames a second"},
        BadFile{"SMPTE with 0 ticks a frame",
                [] { SmfBuilder s(0, 0xE700); s.track().end(); return s.build(); },
                "The file's time division has 0 ticks a frame"},
        BadFile{"header and nothing else",
                [] { SmfBuilder s(0, 96); s.declareTracks(1); return s.build(); },
                "The file ends before its first track"},
        BadFile{"only a chunk of another kind",
                [] { SmfBuilder s(0, 96); s.declareTracks(1).chunk("XFIH", {1, 2, 3}); return s.build(); },
                "The file ends before its first track"},
        BadFile{"delta time of 5 bytes",
                [] { return oneTrackSong([](auto& t) { t.raw({0x81, 0x81, 0x81, 0x81, 0x01, 0x90, 60, 64}); }).build(); },
                "Track 1 has a number longer than 4 bytes at byte 22"},
        BadFile{"meta length of 5 bytes",
                [] { return oneTrackSong([](auto& t) { t.raw({0x00, 0xFF, 0x01, 0x80, 0x80, 0x80, 0x80, 0x01}); }).build(); },
                "Track 1 has a number longer than 4 bytes at byte 25"},
        BadFile{"data byte before any status",
                [] { return oneTrackSong([](auto& t) { t.event(0, {60, 64}).end(); }).build(); },
                "Track 1 has a data byte without a status at byte 23"},
        BadFile{"running status does not carry into the next track",
                [] {
                    // The first track's data fills bytes 22 to 29: four for the note and four for
                    // the end of track. The second track's head takes 30 to 37 and its delta 38,
                    // so the data byte without a status is at 39.
                    SmfBuilder s(1, 96);
                    s.track().event(0, {0x90, 60, 64}).end();
                    s.track().event(0, {62, 64}).end();
                    return s.build();
                },
                "Track 2 has a data byte without a status at byte 39"},
        BadFile{"RIFF that is not RIFF MIDI",
                [] { return Bytes{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'}; },
                "The file is a RIFF file but not RIFF MIDI"},
        BadFile{"RIFF MIDI without a data chunk",
                [] { return Bytes{'R', 'I', 'F', 'F', 12, 0, 0, 0, 'R', 'M', 'I', 'D', 'L', 'I', 'S', 'T', 0, 0, 0, 0}; },
                "The RIFF MIDI file has no MIDI data"},
        // A chunk length of 0xFFFFFFFF, padded to an even size, must not wrap around to a
        // skip of nothing: the data chunk that follows lies inside the bogus chunk.
        BadFile{"RIFF MIDI chunk of 4 GiB less 1 byte before its data",
                [] {
                    Bytes bytes{'R', 'I', 'F', 'F', 0xFF, 0xFF, 0xFF, 0xFF, 'R', 'M', 'I', 'D',
                                'L', 'I', 'S', 'T', 0xFF, 0xFF, 0xFF, 0xFF};
                    SmfBuilder smf(0, 96);
                    smf.track().end();
                    const Bytes inner = rmid(smf.build());
                    // Skips the inner file's own 12-byte RIFF head, so that its data chunk follows
                    // the LIST header directly. A reader whose 32-bit skip wrapped to 0 would land
                    // on it and accept the file.
                    bytes.insert(bytes.end(), inner.begin() + 12, inner.end());
                    return bytes;
                },
                "The RIFF MIDI file has no MIDI data"},
        BadFile{"RIFF MIDI whose data is text",
                [] { return rmid(text("not a midi file")); },
                "The RIFF MIDI file's data is not a MIDI file"},
        // Division 1 at the slowest tempo: a tick lasts 16.8 s, the longest delta 142 years.
        BadFile{"song longer than 100 years",
                [] {
                    // 0x0FFFFFFF is the largest number that fits in a delta time of four bytes.
                    SmfBuilder s(1, 1);
                    s.track().tempo(0, 0xFFFFFF).event(0x0FFFFFFF, {0x90, 60, 64}).end();
                    return s.build();
                },
                "The song is longer than 100 years"},
        // Its times used to wrap around past 2^64 ns and come out earlier than the start.
        BadFile{"slow tempo segment that starts 71 years in",
                [] {
                    SmfBuilder s(1, 1);
                    s.track().tempo(0, 0xFFFFFF).tempo(0x08000000, 0xFFFFFF).end();
                    auto& notes = s.track();
                    notes.event(0x08000000, {0x90, 60, 64});
                    // The first note lies 71 years in, and four more deltas of over 142 years each
                    // put the last one about 642 years in, past the 584 years or so that 2^64
                    // nanoseconds span.
                    for (int i = 0; i < 4; ++i)
                        notes.event(0x0FFFFFFF, {60, 64});
                    return s.build();
                },
                "The song is longer than 100 years"},
        BadFile{"format 2 sequences of 98 years each",
                [] {
                    // Each sequence alone is under the limit, as the test of a 98-year song shows.
                    // Format 2 plays them one after another, so it is the sum of about 196 years
                    // that must be refused.
                    SmfBuilder s(2, 1);
                    s.track().tempo(0, 0xFFFFFF).end(0x0B000000);
                    s.track().tempo(0, 0xFFFFFF).end(0x0B000000);
                    return s.build();
                },
                "The song is longer than 100 years"}),
    [](const auto& info) {
        // GoogleTest takes only letters, digits and underscores in a test name. Labels must
        // therefore still differ once everything else has become an underscore, or two tests get
        // the same name. The cast is needed because isalnum() is undefined for negative char
        // values.
        std::string name = info.param.label;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

// --- Sloppy files that play as far as they can be read -----------------------------------

struct SloppyFile {
    const char* label;
    std::function<Bytes()> bytes;
    std::vector<int> keys;                 // note-ons that sound, in order
    // One entry for each of keys, in the same order.
    std::vector<std::int64_t> noteTimesMs;
    // Runs to the end of the longest track, including the delta before its end of track: a last
    // event at 10 and end(5) give 15. Without an end of track, it stops at the last event that
    // could be read.
    std::int64_t lengthMs;
};

std::ostream& operator<<(std::ostream& out, const SloppyFile& c)
{
    return out << c.label;
}

class ReadsSloppyFile : public testing::TestWithParam<SloppyFile> {
};

// The file is accepted, so an exception fails the test. The last check keeps the stored SysEx
// bytes within the size of the file, which matters where a message declares 256 MB and only two
// bytes follow.
TEST_P(ReadsSloppyFile, AsFarAsItCan)
{
    const SloppyFile& c = GetParam();
    const Song song = parse(c.bytes());
    EXPECT_EQ(noteKeys(song), c.keys);
    EXPECT_EQ(noteTimesMs(song), c.noteTimesMs);
    EXPECT_EQ(song.info.lengthNs, c.lengthMs * ms);
    EXPECT_LE(song.sysexData.size(), c.bytes().size());
}

Bytes withTrailer(Bytes bytes, const Bytes& trailer)
{
    bytes.insert(bytes.end(), trailer.begin(), trailer.end());
    return bytes;
}

// What cannot be read adds neither an event nor time. In the file that ends inside an event, the
// cut note-on at delta 5 leaves the length at 10 rather than 15. A tempo of 0 or with four data
// bytes instead of three leaves the default in force, so a note at tick 10 stays at 10 ms.
INSTANTIATE_TEST_SUITE_P(
    Reader, ReadsSloppyFile,
    testing::Values(
        SloppyFile{"no end of track",
                   [] { return oneTrackSong([](auto& t) { t.event(0, {0x90, 60, 64}).event(10, {0x80, 60, 0}); }).build(); },
                   {60}, {0}, 10},
        SloppyFile{"track length runs past the end of the file",
                   [] { return oneTrackSong([](auto& t) { t.event(0, {0x90, 60, 64}).event(10, {0x80, 60, 0}).end(5).declareLength(100000); }).build(); },
                   {60}, {0}, 15},
        SloppyFile{"file ends inside an event",
                   [] { return oneTrackSong([](auto& t) { t.event(0, {0x90, 60, 64}).event(10, {0x80, 60, 0}).raw({5, 0x90, 62}).declareLength(100); }).build(); },
                   {60}, {0}, 10},
        SloppyFile{"chunk ends inside its end of track, the next track still read",
                   [] {
                       // The end of track lacks its length byte, so the first track stops at tick
                       // 10. The second is still found and sets the length: a note at 20 and an
                       // end 1 later make 21.
                       SmfBuilder s(1, 500);
                       s.track().event(0, {0x90, 60, 64}).event(10, {0x80, 60, 0}).raw({0, 0xFF, 0x2F});
                       s.track().event(20, {0x90, 64, 64}).end(1);
                       return s.build();
                   },
                   {60, 64}, {0, 20}, 21},
        SloppyFile{"stray system bytes skipped, running status kept",
                   [] {
                       return oneTrackSong([](auto& t) {
                           // The skipped messages still count for time, as their deltas add up:
                           // 0xF1 falls at 1, key 62 at 2, 0xF2 at 3, 0xF6 at 4, 0xFE at 5 and key
                           // 64 at 6. Keys 62 and 64 have no status byte of their own, so they
                           // sound only if 0x90 outlives the bytes in between.
                           t.event(0, {0x90, 60, 64}).event(1, {0xF1, 0x7F}).event(1, {62, 64})
                               .event(1, {0xF2, 1, 2}).event(1, {0xF6}).event(1, {0xFE}).event(1, {64, 64}).end(1);
                       }).build();
                   },
                   {60, 62, 64}, {0, 2, 6}, 7},
        SloppyFile{"tempo of 0 ignored",
                   [] { return oneTrackSong([](auto& t) { t.tempo(0, 0).event(10, {0x90, 60, 64}).end(); }).build(); },
                   {60}, {10}, 10},
        SloppyFile{"tempo of the wrong length ignored",
                   [] { return oneTrackSong([](auto& t) { t.meta(0, 0x51, {0x0F, 0x42, 0x40, 0}).event(10, {0x90, 60, 64}).end(); }).build(); },
                   {60}, {10}, 10},
        SloppyFile{"SysEx declaring 256 MB",
                   [] { return oneTrackSong([](auto& t) { t.event(0, {0x90, 60, 64}).raw({0, 0xF0, 0xFF, 0xFF, 0xFF, 0x7F, 1, 2}); }).build(); },
                   {60}, {0}, 0},
        SloppyFile{"longer header and a chunk of another kind",
                   [] {
                       // The header declares more than the usual 6 bytes, so the reader has to
                       // step by the declared length to reach the next chunk, and then step over
                       // the unknown chunk to reach the track.
                       SmfBuilder s(0, 500);
                       s.headerExtra({1, 2, 3}).chunk("XFIH", {9, 9, 9, 9});
                       s.track().event(3, {0x90, 60, 64}).end(2);
                       return s.build();
                   },
                   {60}, {3}, 5},
        SloppyFile{"bytes after the last track",
                   [] { return withTrailer(oneTrackSong([](auto& t) { t.event(0, {0x90, 60, 64}).end(4); }).build(), {0x2A, 'M', 'T'}); },
                   {60}, {0}, 4},
        SloppyFile{"fewer tracks than the header declares",
                   [] { SmfBuilder s(1, 500); s.declareTracks(3).track().event(0, {0x90, 60, 64}).end(4); return s.build(); },
                   {60}, {0}, 4},
        SloppyFile{"events after the end of track ignored",
                   [] { return oneTrackSong([](auto& t) { t.event(0, {0x90, 60, 64}).end(10).event(0, {0x90, 62, 64}); }).build(); },
                   {60}, {0}, 10},
        SloppyFile{"format 0 with two tracks read like format 1",
                   [] {
                       // Both tracks start at time 0 and are merged, so key 62 at tick 2 comes
                       // before key 60 at tick 5. Played one after the other, key 60 would come
                       // first.
                       SmfBuilder s(0, 500);
                       s.track().event(5, {0x90, 60, 64}).end();
                       s.track().event(2, {0x90, 62, 64}).end();
                       return s.build();
                   },
                   {62, 60}, {2, 5}, 5}),
    [](const auto& info) {
        std::string name = info.param.label;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

// --- What the reader understands ---------------------------------------------------------

TEST(Reader, RunningStatusCarriesAcrossMetaAndSysex)
{
    // Neither the text nor the SysEx cancels the status before it: {62, 65} and {64, 66} are still
    // played with 0x91. A program change has a single data byte, so the lone 6 is a whole message
    // under 0xC2.
    const Song song = parse(oneTrackSong([](auto& t) {
                                t.event(0, {0x91, 60, 64})
                                    .text(1, 0x01, "break")
                                    .event(1, {62, 65})
                                    .sysex(1, 0xF0, {0x7E, 0x7F, 0x09, 0x01, 0xF7})
                                    .event(1, {64, 66})
                                    .event(1, {0xC2, 5})
                                    .event(1, {6})
                                    .end();
                            }).build());
    struct Expected {
        std::uint8_t status, data1, data2;
    };
    // The text event has no entry, since meta events do not enter the timeline. Unused data bytes
    // are 0, as in the SysEx and both program changes.
    const std::vector<Expected> expected = {
        {0x91, 60, 64}, {0x91, 62, 65}, {0xF0, 0, 0}, {0x91, 64, 66}, {0xC2, 5, 0}, {0xC2, 6, 0}};
    // An assertion that ends the test, because the loop below indexes both lists by the expected
    // size.
    ASSERT_EQ(song.events.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(song.events[i].status, expected[i].status) << i;
        EXPECT_EQ(song.events[i].data1, expected[i].data1) << i;
        EXPECT_EQ(song.events[i].data2, expected[i].data2) << i;
    }
}

// SysEx bytes of the whole song lie end to end in sysexData, and each event refers to its part by
// offset and length. The status byte is not stored there, but a closing 0xF7 is. The first message
// takes bytes 0 to 4, the escaped 0xF8 is byte 5, and the empty message still gets an event, with
// length 0.
TEST(Reader, KeepsSysexAndEscapedBytes)
{
    const Song song = parse(oneTrackSong([](auto& t) {
                                t.sysex(0, 0xF0, {0x7E, 0x7F, 0x09, 0x01, 0xF7}).sysex(2, 0xF7, {0xF8}).sysex(1, 0xF0, {}).end();
                            }).build());
    ASSERT_EQ(song.events.size(), 3u);
    EXPECT_EQ(song.sysexData, (std::vector<std::uint8_t>{0x7E, 0x7F, 0x09, 0x01, 0xF7, 0xF8}));
    EXPECT_EQ(song.events[0].status, 0xF0);
    EXPECT_EQ(song.events[0].dataOffset, 0u);
    EXPECT_EQ(song.events[0].dataLength, 5u);
    EXPECT_EQ(song.events[1].status, 0xF7);
    EXPECT_EQ(song.events[1].dataOffset, 5u);
    EXPECT_EQ(song.events[1].dataLength, 1u);
    EXPECT_EQ(song.events[1].timeNs, 2 * ms);
    EXPECT_EQ(song.events[2].dataLength, 0u);
}

// With an SMPTE division, a tick is a fixed part of a second: the high byte is the negated frame
// rate and the low byte the ticks a frame. 0xE804 is 24 frames of 4 ticks, so 96 ticks are one
// second. A rate of 29 stands for 30000/1001 frames a second, so 30 ticks of one frame each last
// 1.001 s.
TEST(Reader, SmpteDivisionIgnoresTempo)
{
    struct Case {
        std::uint16_t division;
        std::uint32_t tick;
        std::int64_t ns;
    };
    for (const Case& c : {Case{0xE804, 96, 1'000'000'000},     // 24 fps, 4 ticks a frame
                          Case{0xE728, 1000, 1'000'000'000},   // 25 fps, 40 ticks a frame
                          Case{0xE301, 30, 1'001'000'000},     // 29.97 fps, 1 tick a frame
                          Case{0xE350, 2400 * 60, 60'060'000'000},
                          Case{0xE250, 2400, 1'000'000'000}}) {  // 30 fps, 80 ticks a frame
        SmfBuilder smf(0, c.division);
        // A tempo other than the default, so a reader that applied it would get the note's time
        // wrong.
        smf.track().tempo(0, 250000).event(c.tick, {0x90, 60, 64}).end();
        const Song song = parse(smf.build());
        ASSERT_EQ(song.events.size(), 1u);
        EXPECT_EQ(song.events[0].timeNs, c.ns) << std::hex << c.division;
        // The division is kept as a signed 16-bit number, so an SMPTE one reads as negative:
        // 0xE804 becomes -6140.
        EXPECT_EQ(song.info.division, static_cast<std::int16_t>(c.division));
    }
}

// The same file is parsed bare and wrapped in RIFF, and the event times must agree. At 400 ms a
// quarter of 96 ticks, the two deltas of 96 make the 800 ms of length.
TEST(Reader, RmidReadsTheSmfInside)
{
    SmfBuilder smf(1, 96);
    smf.track().text(0, 0x03, "Inside").tempo(0, 400000);
    smf.track().event(0, {0x90, 60, 64}).event(96, {0x80, 60, 0}).end(96);
    const Song plain = parse(smf.build());
    const Song wrapped = parse(rmid(smf.build()));
    ASSERT_EQ(wrapped.events.size(), plain.events.size());
    for (std::size_t i = 0; i < plain.events.size(); ++i)
        EXPECT_EQ(wrapped.events[i].timeNs, plain.events[i].timeNs);
    EXPECT_EQ(wrapped.info.lengthNs, 800 * ms);
    EXPECT_EQ(wrapped.info.title, "Inside");
    EXPECT_EQ(wrapped.info.trackCount, 2);
}

// Each sequence starts where the one before ended, with the default tempo again. The first ends at
// tick 15 of 2 ms, so at 30. The second has its note at 30 + 5 = 35 and ends at 40. The third
// plays key 64 at 40, reaches its tempo change at 50, and ten ticks of half a millisecond later
// plays key 65 at 55.
TEST(Reader, FormatTwoPlaysSequencesOneAfterAnother)
{
    SmfBuilder smf(2, 500);
    // Twice as slow: 2 ms a tick, this sequence only.
    smf.track().tempo(0, 1'000'000).event(0, {0x90, 60, 64}).event(10, {0x80, 60, 0}).end(5);
    smf.track().event(5, {0x90, 62, 64}).end(5);
    // Twice as fast from its tick 10 on.
    smf.track().event(0, {0x90, 64, 64}).tempo(10, 250'000).event(10, {0x90, 65, 64}).end();
    const Song song = parse(smf.build());
    EXPECT_EQ(noteKeys(song), (std::vector<int>{60, 62, 64, 65}));
    EXPECT_EQ(noteTimesMs(song), (std::vector<std::int64_t>{0, 35, 40, 55}));
    EXPECT_EQ(song.info.lengthNs, 55 * ms);
    EXPECT_EQ(song.info.format, 2);
}

TEST(Reader, TempoInAnotherTrackTimesEveryTrack)
{
    SmfBuilder smf(1, 500);
    smf.track().event(0, {0x90, 60, 64}).event(100, {0x90, 62, 64}).event(100, {0x90, 64, 64}).end();
    // Deltas add up, so the changes fall at ticks 100 and 300. The first track's note at tick 200
    // thus has 100 ticks of 1 ms and 100 of 2 ms before it, which makes 300 ms.
    smf.track().tempo(100, 1'000'000).tempo(200, 250'000).end(50);
    const Song song = parse(smf.build());
    EXPECT_EQ(noteTimesMs(song), (std::vector<std::int64_t>{0, 100, 300}));
    // The tempo track ends last, at tick 350: 100 + 200 * 2 + 50 / 2 milliseconds.
    EXPECT_EQ(song.info.lengthNs, 525 * ms);
}

// Five events share tick 10. Track 1 ends a note before starting it again, and track 2 starts one
// before ending it, so sorting by kind of message would break one of the two. Only the order of
// tracks, then of events within the track, gives the expected list.
TEST(Reader, SameTimeKeepsTrackOrderThenFileOrder)
{
    SmfBuilder smf(1, 500);
    smf.track().event(10, {0x80, 60, 0}).event(0, {0x90, 60, 64}).end();
    smf.track().event(10, {0x91, 40, 64}).event(0, {0x81, 40, 0}).end();
    smf.track().event(5, {0x92, 50, 64}).event(5, {0x82, 50, 0}).end();
    const Song song = parse(smf.build());
    std::vector<std::pair<int, int>> order;
    for (const Event& e : song.events)
        order.emplace_back(e.status, e.data1);
    EXPECT_EQ(order, (std::vector<std::pair<int, int>>{
                         {0x92, 50}, {0x80, 60}, {0x90, 60}, {0x91, 40}, {0x81, 40}, {0x82, 50}}));
}

TEST(Reader, InfoCountsEveryEventAndSoundingNotes)
{
    SmfBuilder smf(1, 120);
    smf.track().tempo(0, 600000).end(480);  // no name or text: the title comes from a later track
    smf.track()
        .text(0, 0x01, "A text")
        .text(0, 0x03, std::string("Melody \0", 8))
        .event(0, {0x90, 60, 64})
        .event(0, {62, 0})  // a note-on of velocity 0 ends a note
        .sysex(0, 0xF0, {0x43, 0xF7})
        .end(240);
    smf.track().text(0, 0x03, "Bass").event(0, {0x90, 40, 1}).end();
    const Song song = parse(smf.build());
    EXPECT_EQ(song.info.format, 1);
    EXPECT_EQ(song.info.trackCount, 3);
    EXPECT_EQ(song.info.division, 120);
    // Counts what the tracks hold, including meta events and each end of track, whereas the
    // timeline checked below holds just the three note messages and the SysEx.
    EXPECT_EQ(song.info.eventCount, 2u + 6u + 3u);
    EXPECT_EQ(song.info.noteCount, 2u);
    EXPECT_EQ(song.info.title, "Melody");
    EXPECT_EQ(song.info.lengthNs, 2400 * ms);  // 480 ticks at 0.6 s a quarter of 120 ticks
    EXPECT_EQ(song.events.size(), 4u);
}

// Every tick its own tempo segment whose start falls between two nanoseconds: a map that
// rounded each segment's start would drift by up to a nanosecond a segment.
TEST(Reader, ManyTempoChangesStayExact)
{
    SmfBuilder smf(1, 3);
    auto& tempo = smf.track();
    // The first change sits at tick 0 and the others one tick apart, so the last is at tick 2999.
    // The note at tick 3000 must fall on 3000 / 3 = 1000 microseconds exactly; dropping the third
    // of a nanosecond at each start would put it at 999,000 ns, 1000 too early.
    for (int i = 0; i < 3000; ++i)
        tempo.tempo(i == 0 ? 0 : 1, 1);  // a quarter in 1 microsecond: 333.33 ns a tick
    tempo.end();
    smf.track().event(3000, {0x90, 60, 64}).event(3, {0x80, 60, 0}).end();
    const Song song = parse(smf.build());
    ASSERT_EQ(song.events.size(), 2u);
    EXPECT_EQ(song.events[0].timeNs, 1'000'000);
    EXPECT_EQ(song.events[1].timeNs, 1'001'000);
}

TEST(Reader, HoursLongSongIsExactToTheNanosecond)
{
    // 96 ticks a quarter at 500001 us: a tick is 5208343.75 ns. Ten hours of quarter notes.
    SmfBuilder smf(0, 96);
    auto& t = smf.track();
    t.tempo(0, 500001);
    const std::uint32_t quarters = 72'000;
    // Each quarter is 500,001,000 ns, a whole number, so the notes can be compared exactly
    // although a single tick is not whole.
    for (std::uint32_t i = 0; i < quarters; ++i)
        t.event(i == 0 ? 0 : 96, {0x90, 60, 64});
    t.end(7);
    const Song song = parse(smf.build());
    ASSERT_EQ(song.events.size(), quarters);
    // Checking every 997th note is enough, since an error that builds up would show at the later
    // ones.
    for (std::uint32_t i = 0; i < quarters; i += 997)
        ASSERT_EQ(song.events[i].timeNs, std::int64_t{i} * 500'001'000) << i;
    // The last note is quarter 71,999, and the end comes 7 ticks after it. Those 7 ticks end on a
    // quarter of a nanosecond, which the integer division drops, so the length is expected to be
    // rounded down.
    const std::int64_t lastTick = std::int64_t{quarters - 1} * 96 + 7;
    EXPECT_EQ(song.info.lengthNs, lastTick * 500'001'000 / 96);
}

// One tick is 16.777215 s here, and 0x0B000000 of them stay just under the limit of 100 years. The
// result, about 3.1 * 10^18 ns, fits in 64 signed bits but is far beyond 2^53, where a double can
// no longer tell single nanoseconds apart.
TEST(Reader, SongOf98YearsKeepsExactTimes)
{
    SmfBuilder smf(0, 1);
    smf.track().tempo(0, 0xFFFFFF).event(0x0B000000, {0x90, 60, 64}).end(1);
    const Song song = parse(smf.build());
    ASSERT_EQ(song.events.size(), 1u);
    EXPECT_EQ(song.events[0].timeNs, std::int64_t{0x0B000000} * 16'777'215'000);
    EXPECT_EQ(song.info.lengthNs, std::int64_t{0x0B000001} * 16'777'215'000);
}

// --- Memory -----------------------------------------------------------------------------

// One track of `count` events in running status: the first with its status byte, then the
// event's bytes (a delta and the data) again and again.
Bytes runningStatusTrack(std::uint8_t status, const Bytes& event, std::size_t count)
{
    // The builder writes the chunk heads, a delta of 0 and the status byte. The first event's data
    // is added next without its delta, which is already there. The count must be at least 1,
    // because count - 1 is unsigned.
    SmfBuilder smf(0, 96);
    smf.track().event(0, {status});
    Bytes bytes = smf.build();
    bytes.insert(bytes.end(), event.begin() + 1, event.end());
    // The repeats are copied in doubling blocks: millions of them are made in no time.
    const std::size_t repeats = bytes.size();
    bytes.resize(repeats + (count - 1) * event.size());
    if (count > 1)
        std::copy(event.begin(), event.end(), bytes.begin() + static_cast<std::ptrdiff_t>(repeats));
    // The part already filled is the source for the next copy, and min() trims the last one. Ten
    // bytes of 2-byte events fill up as 2, 4, 8 and 10. Source and target never overlap, as a
    // block is at most as long as what lies before the target.
    for (std::size_t done = event.size(); repeats + done < bytes.size(); done *= 2) {
        const std::size_t block = std::min(done, bytes.size() - repeats - done);
        std::memcpy(bytes.data() + repeats + done, bytes.data() + repeats, block);
    }
    // Must come before the length is worked out, so that the end of track is counted in it.
    append(bytes, {0, 0xFF, 0x2F, 0});
    const std::size_t header = 22;  // MThd chunk, then "MTrk" and the length
    const auto length = static_cast<std::uint32_t>(bytes.size() - header);
    // Replaces the length the builder wrote for its two bytes with the real one, high byte first,
    // in bytes 18 to 21.
    for (int i = 0; i < 4; ++i)
        bytes[header - 4 + i] = static_cast<std::uint8_t>(length >> (24 - 8 * i));
    return bytes;
}

// The densest file there is: 2-byte events (a delta and one data byte), each a 24-byte
// entry of the timeline. 47 million of them (a 94 MB file) would take 1.2 GB.
TEST(Reader, RefusesASongThatWouldTakeMoreThan1GB)
{
    // 45 * 2^20 events of 24 bytes are 1080 MiB, just over the limit whether a GB is counted as
    // 10^9 or 2^30 bytes.
    const Bytes bytes = runningStatusTrack(0xC0, {0, 5}, 45u << 20);
    try {
        parse(bytes);
        FAIL() << "accepted";
    } catch (const MidiFileError& error) {
        EXPECT_STREQ(error.what(), "The song has too many events to read: they would take more than 1 GB of memory");
    }
}

// The timeline and the SysEx bytes are allocated once, at their final size, and take at
// most 12 bytes for each byte of the file, whatever the file holds.
TEST(Reader, TimelineTakesAtMost12BytesAByteOfFile)
{
    struct Case {
        const char* label;
        Bytes bytes;
    };
    // An empty SysEx is the shortest one there is, three bytes: delta, status and a length of 0.
    // Each still costs a timeline entry.
    SmfBuilder sysex(0, 96);
    auto& t = sysex.track();
    for (int i = 0; i < 20000; ++i)
        t.sysex(0, 0xF0, {});
    // Tempo changes do not enter the timeline, so this file checks that memory reserved for events
    // follows the ones kept, not all those read. The single note keeps the timeline from being
    // empty.
    SmfBuilder tempos(1, 96);
    auto& tempo = tempos.track();
    for (int i = 0; i < 20000; ++i)
        tempo.tempo(1, 400000 + i);
    tempos.track().event(0, {0x90, 60, 64}).end();
    // Many short tracks, each with its own head and a single event, and each a sequence that
    // starts after the one before.
    SmfBuilder sequences(2, 96);
    for (int i = 0; i < 5000; ++i)
        sequences.track().event(0, {0xC0, 1});
    const Case cases[] = {
        {"program changes", runningStatusTrack(0xC0, {0, 5}, 50000)},
        {"notes", runningStatusTrack(0x90, {0, 60, 64}, 50000)},
        {"empty SysEx", sysex.build()},
        {"tempo changes", tempos.build()},
        {"format 2 sequences", sequences.build()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Song song = parse(c.bytes);
        // A vector that grew step by step would normally have spare capacity left over, so
        // equality shows that the size was known before the first event was stored.
        EXPECT_EQ(song.events.capacity(), song.events.size());
        EXPECT_EQ(song.sysexData.capacity(), song.sysexData.size());
        // The program changes come closest to the limit: 50,000 events of 24 bytes take 1,200,000
        // bytes, and 12 times their file of 100,027 bytes allows 1,200,324.
        EXPECT_LE(song.events.size() * sizeof(Event) + song.sysexData.size(), 12 * c.bytes.size());
    }
}

// --- Loop points ---------------------------------------------------------------------------

struct LoopCase {
    const char* label;
    std::function<Bytes()> bytes;
    // Start and end in milliseconds from the beginning of the song.
    std::optional<std::pair<std::int64_t, std::int64_t>> loopMs;  // none: no loop
};

// These cases get numbered test names, so this operator is what puts the label into the output.
std::ostream& operator<<(std::ostream& out, const LoopCase& c)
{
    return out << c.label;
}

class FindsLoopPoints : public testing::TestWithParam<LoopCase> {
};

TEST_P(FindsLoopPoints, InTheFile)
{
    const LoopCase& c = GetParam();
    const Song song = parse(c.bytes());
    // Ends the test on a mismatch, so the loop is never read below when the song has none.
    ASSERT_EQ(song.info.loop.has_value(), c.loopMs.has_value());
    if (c.loopMs) {
        EXPECT_EQ(song.info.loop->startNs, c.loopMs->first * ms);
        EXPECT_EQ(song.info.loop->endNs, c.loopMs->second * ms);
    }
}

// One tick is a millisecond in oneTrackSong(); every song here lasts 3 s.
INSTANTIATE_TEST_SUITE_P(
    Reader, FindsLoopPoints,
    testing::Values(
        LoopCase{"no loop", [] {
                     // Any other marker text, such as this one, must not start a loop.
                     return oneTrackSong([](auto& t) {
                                t.event(0, {0x90, 60, 64}).text(500, 0x06, "verse").end(2500);
                            })
                         .build();
                 },
                 std::nullopt},
        LoopCase{"the first controller 111 starts a loop to the end",
                 [] {
                     // The two controllers come at 1000 and 1500, on different channels and with
                     // different values, and the earlier one counts.
                     return oneTrackSong([](auto& t) {
                                t.event(0, {0x90, 60, 64}).event(1000, {0xB3, 111, 0}).event(500, {0xB0, 111, 127})
                                    .end(1500);
                            })
                         .build();
                 },
                 std::pair<std::int64_t, std::int64_t>{1000, 3000}},
        LoopCase{"controller 116 starts a loop that 117 ends, on any channel",
                 [] {
                     // Start and end are on channels 3 and 6, yet they form one loop, from 400 to
                     // 400 + 1100.
                     return oneTrackSong([](auto& t) {
                                t.event(0, {0x90, 60, 64}).event(400, {0xB2, 116, 3}).event(1100, {0xB5, 117, 127})
                                    .end(1500);
                            })
                         .build();
                 },
                 std::pair<std::int64_t, std::int64_t>{400, 1500}},
        LoopCase{"controller 116 without 117 loops to the end; 117 before it counts for nothing",
                 [] {
                     // The 117 at 200 lies before the start at 600, so it is passed over and the
                     // loop runs to the end of the song. Markers differ here: an end marker before
                     // the start marker means no loop at all.
                     return oneTrackSong([](auto& t) {
                                t.event(200, {0xB0, 117, 127}).event(400, {0xB0, 116, 0}).end(2400);
                            })
                         .build();
                 },
                 std::pair<std::int64_t, std::int64_t>{600, 3000}},
        LoopCase{"controllers 116/117 win over 111",
                 [] {
                     // The 111 comes first, at 100, so taking the earliest mark of whatever kind
                     // would give the wrong start.
                     return oneTrackSong([](auto& t) {
                                t.event(100, {0xB0, 111, 0}).event(400, {0xB0, 116, 0}).event(500, {0xB0, 117, 0})
                                    .end(2000);
                            })
                         .build();
                 },
                 std::pair<std::int64_t, std::int64_t>{500, 1000}},
        LoopCase{"markers win over controllers 116/117",
                 [] {
                     // A start marker alone is enough to set the controllers aside; the loop
                     // begins at 500, not at the 116 at 100.
                     return oneTrackSong([](auto& t) {
                                t.event(100, {0xB0, 116, 0}).text(400, 0x06, "loopStart").end(2500);
                            })
                         .build();
                 },
                 std::pair<std::int64_t, std::int64_t>{500, 3000}},
        LoopCase{"markers in any letter case, blanks trimmed",
                 [] {
                     return oneTrackSong([](auto& t) {
                                t.text(500, 0x06, " loopStart ").text(1500, 0x06, "LOOPEND\r\n").end(1000);
                            })
                         .build();
                 },
                 std::pair<std::int64_t, std::int64_t>{500, 2000}},
        LoopCase{"a start without an end loops to the end",
                 [] { return oneTrackSong([](auto& t) { t.text(700, 0x06, "LoopStart").end(2300); }).build(); },
                 std::pair<std::int64_t, std::int64_t>{700, 3000}},
        LoopCase{"an end without a start loops from the start",
                 [] { return oneTrackSong([](auto& t) { t.text(1200, 0x06, "loopend").end(1800); }).build(); },
                 std::pair<std::int64_t, std::int64_t>{0, 1200}},
        LoopCase{"an end before the start is no loop",
                 [] {
                     // Each marker would make a loop by itself, but the pair is the wrong way
                     // round, with the end at 500 and the start at 1500, so neither is used.
                     return oneTrackSong([](auto& t) {
                                t.text(500, 0x06, "loopEnd").text(1000, 0x06, "loopStart").end(1500);
                            })
                         .build();
                 },
                 std::nullopt},
        LoopCase{"an end at the start is no loop",
                 [] {
                     // Both markers fall on tick 500, which would leave a loop of no length for a
                     // player to repeat.
                     return oneTrackSong([](auto& t) {
                                t.text(500, 0x06, "loopStart").text(0, 0x06, "loopEnd").end(2500);
                            })
                         .build();
                 },
                 std::nullopt},
        LoopCase{"markers win over controller 111",
                 [] {
                     return oneTrackSong([](auto& t) {
                                t.event(200, {0xB0, 111, 0}).text(800, 0x06, "loopStart").text(1500, 0x06, "loopEnd")
                                    .end(500);
                            })
                         .build();
                 },
                 std::pair<std::int64_t, std::int64_t>{1000, 2500}},
        LoopCase{"the earliest of several tracks, timed by another track's tempo",
                 [] {
                     // Earliest is judged over all tracks, not by track order: the first track's
                     // controller is at tick 800, which is 1600 ms at this tempo, and the second
                     // track's at tick 300, which is 600 ms.
                     SmfBuilder smf(1, 500);
                     smf.track().tempo(0, 1'000'000).event(800, {0xB0, 111, 0}).end(700);  // 2 ms a tick
                     smf.track().event(300, {0xB5, 111, 0}).end(1200);
                     return smf.build();
                 },
                 std::pair<std::int64_t, std::int64_t>{600, 3000}},
        LoopCase{"format 2: in the second sequence, after the first",
                 [] {
                     // Loop times count from the start of the song, so the first sequence's 1000
                     // ms are added to the markers' 500 and 1500.
                     SmfBuilder smf(2, 500);
                     smf.track().event(0, {0x90, 60, 64}).end(1000);
                     smf.track().text(500, 0x06, "loopStart").text(1000, 0x06, "loopEnd").end(500);
                     return smf.build();
                 },
                 std::pair<std::int64_t, std::int64_t>{1500, 2500}}));

// What marks the loop, and how many times controller 116 says it plays.
TEST(Reader, NamesWhatMarksTheLoopAndTheTimesItPlays)
{
    // The number of plays comes from the value of controller 116 alone, with 0 for no limit.
    // Controller 111 gives 0 whatever its value, here 5, and the 127 of controller 117 is no count
    // either. Where 116 and 117 share a tick, the loop is dropped along with its count of 2, so
    // both fields are as if nothing had been marked.
    const struct {
        const char* label;
        Bytes bytes;
        midi::LoopMarks marks;
        int plays;
    } cases[] = {
        {"none", oneTrackSong([](auto& t) { t.event(0, {0x90, 60, 64}).end(1000); }).build(), midi::LoopMarks::None, 0},
        {"markers", oneTrackSong([](auto& t) { t.text(100, 0x06, "loopStart").end(1000); }).build(),
         midi::LoopMarks::Markers, 0},
        {"111", oneTrackSong([](auto& t) { t.event(100, {0xB0, 111, 5}).end(1000); }).build(),
         midi::LoopMarks::Controller111, 0},
        {"116 of 4 plays", oneTrackSong([](auto& t) { t.event(100, {0xB0, 116, 4}).event(100, {0xB0, 117, 127}).end(800); }).build(),
         midi::LoopMarks::Controllers116And117, 4},
        {"116 for ever", oneTrackSong([](auto& t) { t.event(100, {0xB9, 116, 0}).end(900); }).build(),
         midi::LoopMarks::Controllers116And117, 0},
        {"an empty 116/117 loop is none", oneTrackSong([](auto& t) { t.event(100, {0xB0, 116, 2}).event(0, {0xB0, 117, 127}).end(900); }).build(),
         midi::LoopMarks::None, 0},
    };
    for (const auto& c : cases) {
        const Song song = parse(c.bytes);
        EXPECT_EQ(song.info.loopMarks, c.marks) << c.label;
        EXPECT_EQ(song.info.loopPlays, c.plays) << c.label;
    }
}

} // namespace
