// The test-midi-files collection: every file opens, or is refused with a clear message.
#include "midi/base/song.h"
#include "support/testdata.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;

const fs::path suite = testdata::midiDir() / "suite";

// File name to the exact message; a file that is not listed here must open.
const std::map<std::string, std::string> refused = {
    {"LICENSE.md", "The file is not a MIDI file"},
    {"test-empty-file.mid", "The file is empty"},
    {"test-not-a-midi-file.mid", "The file is not a MIDI file"},
    {"test-syx-7e-06-01-id-request.syx", "The file is not a MIDI file"},
};

// Files that must still play their C major scale, whatever oddity each carries.
const std::set<std::string> cMajorScales = {
    "test-c-major-scale.mid",         "test-corrupt-file-extra-byte.mid",
    "test-corrupt-file-missing-byte.mid", "test-illegal-message-all.mid",
    "test-illegal-message-f1-xx.mid", "test-illegal-message-f2-xx-xx.mid",
    "test-illegal-message-f3-xx.mid", "test-illegal-message-f4.mid",
    "test-illegal-message-f5.mid",    "test-illegal-message-f6.mid",
    "test-illegal-message-f8.mid",    "test-illegal-message-f9.mid",
    "test-illegal-message-fa.mid",    "test-illegal-message-fb.mid",
    "test-illegal-message-fc.mid",    "test-illegal-message-fd.mid",
    "test-illegal-message-fe.mid",    "test-non-midi-track.mid",
    "test-running-status-metaevent.mid", "test-running-status-sysex.mid",
    "test-smpte-offset.mid",          "test-vlq-2-byte.mid",
    "test-vlq-3-byte.mid",            "test-vlq-4-byte.mid",
};

// Walks the folder once and holds each file against both tables. A listed refusal that opens
// fails, and so does an unlisted file that is refused; an exception other than MidiFileError is
// not caught here and fails the test too.
TEST(SuiteFiles, EachOpensOrIsRefusedWithItsMessage)
{
    // The directory iterator throws on a missing folder, so this stops first and names the path.
    ASSERT_TRUE(fs::is_directory(suite)) << suite;
    std::set<std::string> seen;
    for (const auto& entry : fs::directory_iterator(suite)) {
        const std::string name = entry.path().filename().string();
        seen.insert(name);
        SCOPED_TRACE(name);
        const auto refusal = refused.find(name);
        try {
            const midi::Song song = midi::readMidiFile(entry.path().string());
            EXPECT_EQ(refusal, refused.end()) << "opened a file that must be refused";
            EXPECT_GE(song.info.trackCount, 1);
            // Events must be in order of time, and equal times are allowed. Starting at 1 lets a
            // song with no events or a single one pass.
            for (std::size_t i = 1; i < song.events.size(); ++i)
                ASSERT_LE(song.events[i - 1].timeNs, song.events[i].timeNs);
            if (cMajorScales.count(name)) {
                std::vector<int> keys;
                // The mask drops the channel. A note-on with velocity 0 is a note-off in MIDI and
                // must not count as a key.
                for (const midi::Event& e : song.events)
                    if ((e.status & 0xF0) == 0x90 && e.data2 > 0)
                        keys.push_back(e.data1);
                EXPECT_EQ(keys, (std::vector<int>{60, 62, 64, 65, 67, 69, 71, 72}));
                // The length is checked as well, so an oddity may neither swallow nor add time.
                EXPECT_EQ(song.info.lengthNs, 4'000'000'000);
            }
        } catch (const midi::MidiFileError& error) {
            // Must stop the test here: for an unlisted file the iterator is end(), which the next
            // line could not dereference.
            ASSERT_NE(refusal, refused.end()) << "refused: " << error.what();
            EXPECT_EQ(std::string(error.what()), refusal->second);
        }
    }
    // The loop above checks only what it finds, so a scale file that is absent would otherwise go
    // unnoticed.
    for (const auto& name : cMajorScales)
        EXPECT_TRUE(seen.count(name)) << name << " is missing from the collection";
}

TEST(SuiteFiles, FormatsOneAndTwoDifferOnlyInTiming)
{
    // The same two tracks: together in format 1, one after the other in format 2.
    const midi::Song together = midi::readMidiFile((suite / "test-2-tracks-type-1.mid").string());
    const midi::Song inTurn = midi::readMidiFile((suite / "test-2-tracks-type-2.mid").string());
    // The notes are the same, but 9 s is twice 4.5 s: in format 2 the second track starts where
    // the first one ends.
    EXPECT_EQ(together.info.noteCount, inTurn.info.noteCount);
    EXPECT_EQ(together.info.lengthNs, 4'500'000'000);
    EXPECT_EQ(inTurn.info.lengthNs, 9'000'000'000);
}

} // namespace
