// Real piano music against note times computed elsewhere: every note-on of each file, in
// seconds, matches its listed start (as a multiset of pitch and start).
#include "midi/base/song.h"
#include "support/testdata.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// Ordered by pitch first and start second, so that sorting two lists of the same notes puts equal
// notes at equal indexes.
struct Note {
    int pitch;
    double startS;
    bool operator<(const Note& other) const
    {
        return pitch != other.pitch ? pitch < other.pitch : startS < other.startS;
    }
};

// Reads one note a line as pitch, start and end in seconds, passing over blank lines and those
// beginning with "track". Ends are not kept by note; only the latest goes out through latestEndS.
// A file that can't be opened gives an empty list, which the caller must check.
std::vector<Note> listedNotes(const fs::path& path, double& latestEndS)
{
    std::vector<Note> notes;
    std::ifstream in(path);
    std::string line;
    latestEndS = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line.rfind("track", 0) == 0)
            continue;
        std::istringstream fields(line);
        Note note{};
        double endS = 0;
        fields >> note.pitch >> note.startS >> endS;
        notes.push_back(note);
        latestEndS = std::max(latestEndS, endS);
    }
    return notes;
}

std::vector<fs::path> pianoFiles()
{
    return testdata::filesIn(testdata::midiDir() / "piano", ".mid");
}

class GroundTruth : public testing::TestWithParam<fs::path> {
};

TEST_P(GroundTruth, NoteOnTimesMatchTheListedStarts)
{
    const fs::path midiPath = GetParam();
    fs::path notesPath = midiPath;
    // Swaps the whole ending, so "a.mid" is checked against "a.notes.txt" beside it.
    notesPath.replace_extension(".notes.txt");
    double latestEndS = 0;
    std::vector<Note> expected = listedNotes(notesPath, latestEndS);
    ASSERT_FALSE(expected.empty()) << notesPath;

    const midi::Song song = midi::readMidiFile(midiPath.string());
    std::vector<Note> actual;
    for (const midi::Event& e : song.events)
        if ((e.status & 0xF0) == 0x90 && e.data2 > 0)
            actual.push_back({e.data1, static_cast<double>(e.timeNs) / 1e9});

    // Must stop the test on a difference, because the loop below indexes both lists by the size of
    // one.
    ASSERT_EQ(actual.size(), expected.size());
    EXPECT_EQ(song.info.noteCount, expected.size());
    // Sorting makes the order of simultaneous notes in the file irrelevant.
    std::sort(expected.begin(), expected.end());
    std::sort(actual.begin(), actual.end());
    int mismatches = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (actual[i].pitch != expected[i].pitch || std::abs(actual[i].startS - expected[i].startS) > 1e-6) {
            // Details are printed for the first five mismatches only, while the count goes on to
            // the end.
            if (++mismatches <= 5)
                ADD_FAILURE() << "note " << i << ": read " << actual[i].pitch << " at " << actual[i].startS
                              << " s, listed " << expected[i].pitch << " at " << expected[i].startS << " s";
        }
    }
    EXPECT_EQ(mismatches, 0);
    // The song may outlast its last listed note but not end before it, give or take a microsecond.
    EXPECT_GE(static_cast<double>(song.info.lengthNs) / 1e9, latestEndS - 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Piano, GroundTruth, testing::ValuesIn(pianoFiles()),
                         [](const auto& info) {
                             // GoogleTest accepts only letters, digits and underscores here, so
                             // "a-b 1" becomes "a_b_1". The results must stay distinct: files
                             // named "a-b" and "a_b" would clash.
                             std::string name = info.param.stem().string();
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

} // namespace
