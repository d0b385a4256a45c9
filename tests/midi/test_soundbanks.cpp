// The sound banks FluidSynth loads: SoundFonts (.sf2, .sf3) and DLS banks alike, known by
// their header; and the banks RMID files carry for their songs, stacked above the SoundFont.
#include "support/bankbuilder.h"
#include "midi/smfbuilder.h"
#include "midi/engine/engine.h"
#include "midi/base/song.h"
#include "midi/synth/synth.h"
#include "midi/synth/synthlog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

namespace midi {
namespace {

namespace fs = std::filesystem;
using tonvik::test::BankBytes;

// Gives each test an empty folder of its own and removes it afterwards. The process id in its name
// keeps test processes that run at the same time apart.
class SoundBankTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_dir = fs::path(testing::TempDir()) / ("tonvik_banks_" + std::to_string(::getpid()));
        // A run that was broken off may have left a folder under the same process id.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    std::string write(const std::string& name, const BankBytes& bytes)
    {
        const std::string path = (m_dir / name).string();
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the caller hands the path to a loader.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    fs::path m_dir;
};

// The lines the log would print, whatever thread logged them.
std::mutex printedLock;
// Guarded by printedLock while the observer appends to it; the test empties it before each bank,
// so that a line is blamed on the bank that caused it.
std::vector<std::string> printed;

void recordPrinted(int level, const char* message, bool)
{
    // Messages the log would suppress are dropped here, so the test fails only on lines a user
    // would see.
    if (synthLogPrints(level, message)) {
        std::lock_guard lock(printedLock);
        printed.emplace_back(message);
    }
}

TEST_F(SoundBankTest, SoundFontsAndDlsBanksLoadAliveAndQuietly)
{
    const struct {
        const char* name;
        BankBytes bytes;
    } banks[] = {{"sine.sf2", tonvik::test::soundFont2()}, {"sine.dls", tonvik::test::dlsBank()}};
    setSynthLogObserver(recordPrinted);
    for (const auto& bank : banks) {
        SCOPED_TRACE(bank.name);
        printed.clear();
        const std::string path = write(bank.name, bank.bytes);
        EXPECT_EQ(soundFontHeaderProblem(path), "");
        EXPECT_EQ(soundFontProblem(path), "");
        // The Synth lives to the end of the loop body, so the check of the printed lines covers
        // loading and the preset query, but not its destruction.
        Synth synth(path);
        EXPECT_TRUE(synth.hasPreset(0, 0));
        EXPECT_EQ(printed, std::vector<std::string>{});
    }
    // The observer is a plain function that outlives the test; without this, later tests would go
    // on filling the list.
    setSynthLogObserver(nullptr);
}

TEST_F(SoundBankTest, AnythingElseIsRefusedByItsHeaderNamingTheKinds)
{
    // The extensions all promise a bank, so only the content can give the files away: a RIFF file
    // of another form, one that ends after 10 bytes, inside the form type at bytes 8 to 11, and a
    // MIDI header.
    const struct {
        const char* name;
        BankBytes bytes;
    } files[] = {
        {"wave.sf2", {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'}},
        {"short.dls", {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'D', 'L'}},
        {"song.dls", {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1}},
    };
    for (const auto& file : files) {
        const std::string path = write(file.name, file.bytes);
        EXPECT_EQ(soundFontHeaderProblem(path), path + " is not a SoundFont or DLS bank (.sf2, .sf3 or .dls)");
    }
}

using tonvik::test::dbnkChunk;
using tonvik::test::infoList;
using tonvik::test::rmidFile;

const std::string smallSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";

// A second of A4 on channel 1, after a bank select (MSB) and program 0.
BankBytes a4OnBank(std::uint8_t bank)
{
    // At 480 ticks a quarter and the default tempo of 120 quarters a minute, the 960 ticks up to
    // the note-off make one second.
    tonvik::test::SmfBuilder smf(0, 480);
    smf.track()
        .text(0, 0x03, "Track name")
        .event(0, {0xB0, 0, bank})
        .event(0, {0xC0, 0})
        .event(0, {0x90, 69, 100})
        .event(960, {0x80, 69, 0})
        .end(0);
    return smf.build();
}

// Without a DBNK chunk the offset is 1; with one, its value counts, and 0 is a value like any
// other. The byte counts show that the bank is kept whole, its own RIFF header included.
TEST(RmidBank, TheFileCarriesItsBankAtItsOffset)
{
    const BankBytes sf2 = tonvik::test::soundFont2();
    const BankBytes dls = tonvik::test::dlsBank();
    const BankBytes smf = a4OnBank(1);
    const struct {
        const char* label;
        BankBytes file;
        SongBank::Kind kind;
        std::size_t bytes;
        int offset;
    } cases[] = {
        {"SoundFont, no DBNK", rmidFile(smf, {sf2}), SongBank::Kind::SoundFont, sf2.size(), 1},
        {"SoundFont, DBNK in INFO", rmidFile(smf, {tonvik::test::riffList("LIST", "INFO", {dbnkChunk(5)}), sf2}),
         SongBank::Kind::SoundFont, sf2.size(), 5},
        {"SoundFont, DBNK beside", rmidFile(smf, {dbnkChunk(0), sf2}), SongBank::Kind::SoundFont, sf2.size(), 0},
        {"DLS before the data", rmidFile(smf, {dls}), SongBank::Kind::Dls, dls.size(), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const Song song = parseMidi(c.file);
        // Stops here on a null bank, since the lines below dereference it, and prints the reason
        // the parser gave.
        ASSERT_NE(song.bank, nullptr) << song.bankProblem;
        EXPECT_EQ(song.bank->kind, c.kind);
        EXPECT_EQ(song.bank->bytes.size(), c.bytes);
        EXPECT_EQ(song.bank->offset, c.offset);
        EXPECT_EQ(song.bankProblem, "");
        EXPECT_EQ(song.info.noteCount, 1u);
    }
    // An RMID file that holds nothing but its song yields no bank.
    EXPECT_EQ(parseMidi(rmidFile(smf)).bank, nullptr);
}

TEST(RmidBank, InfoGivesTheTitleArtistAndCopyright)
{
    const Song song = parseMidi(rmidFile(
        a4OnBank(0), {infoList({{"INAM", "Name"}, {"IART", "Artist"}, {"ICOP", "(c) Someone"}, {"IENC", "utf-8"}})}));
    EXPECT_EQ(song.info.riff, (RiffInfo{"Name", "Artist", "(c) Someone", "utf-8"}));
}

// Renders a song offline through the engine: its length and a second after it.
std::vector<float> render(Engine& engine, std::unique_ptr<Song> song)
{
    // The song must be loaded before its length is asked for and play is called. Only the left
    // channel is returned, so comparisons of two renders say nothing about the right one.
    engine.load(std::move(song));
    Sequencer& sequencer = engine.sequencer();
    sequencer.play();
    std::vector<float> sound;
    std::vector<float> left(512), right(512);
    const std::int64_t frames = sequencer.lengthFrames() + Synth::sampleRate;
    // Works in whole blocks of 512 frames, so the result may run up to 511 frames past the length
    // asked for. Equal songs still give vectors of equal size.
    for (std::int64_t done = 0; done < frames; done += 512) {
        // Cleared for every block, so that no sound of the block before is left in the buffers,
        // whether process adds to them or overwrites them.
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        sequencer.process(512, left.data(), right.data());
        sound.insert(sound.end(), left.begin(), left.end());
    }
    return sound;
}

class RmidBankSound : public SoundBankTest {
protected:
    void SetUp() override
    {
        // The skip returns from SetUp at once, and GoogleTest then leaves out the test body.
        if (!fs::exists(smallSoundFont))
            GTEST_SKIP() << "needs the package timgm6mb-soundfont";
        SoundBankTest::SetUp();
    }
};

// The file's bank sounds instead of the SoundFont's preset, exactly as the bare song sounds
// with that bank loaded by hand at the same offset; each in an engine of its own.
TEST_F(RmidBankSound, SoundsAsTheBareSongWithTheBankLoadedByHand)
{
    // In each case the bank inside the file plus the offset gives the bank the song selects: 0 + 1
    // = 1 with the default offset, 1 + 0 = 1, 0 + 2 = 2, and 0 + 1 = 1 for DLS.
    const struct {
        const char* label;
        BankBytes bank;
        SongBank::Kind kind;
        std::uint8_t songBank;
        // Empty means that no DBNK chunk is written, which differs from a chunk that says 0.
        std::optional<int> dbnk;
    } cases[] = {
        {"SoundFont at bank 0, no DBNK", tonvik::test::soundFont2(), SongBank::Kind::SoundFont, 1, {}},
        {"SoundFont at bank 1, DBNK 0", tonvik::test::soundFont2({.bank = 1}), SongBank::Kind::SoundFont, 1, 0},
        {"SoundFont at bank 0, DBNK 2", tonvik::test::soundFont2(), SongBank::Kind::SoundFont, 2, 2},
        {"DLS at bank 0, no DBNK", tonvik::test::dlsBank(), SongBank::Kind::Dls, 1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const BankBytes smf = a4OnBank(c.songBank);
        std::vector<BankBytes> chunks;
        if (c.dbnk)
            chunks.push_back(tonvik::test::riffList("LIST", "INFO", {dbnkChunk(*c.dbnk)}));
        chunks.push_back(c.bank);
        Engine fromFile({{smallSoundFont}, ""});
        const std::vector<float> carried = render(fromFile, std::make_unique<Song>(parseMidi(rmidFile(smf, chunks))));
        EXPECT_EQ(fromFile.songBankProblem(), "");

        Engine bare({{smallSoundFont}, ""});
        const std::vector<float> alone = render(bare, std::make_unique<Song>(parseMidi(smf)));

        auto byHand = std::make_unique<Song>(parseMidi(smf));
        auto bank = std::make_shared<SongBank>();
        bank->kind = c.kind;
        bank->bytes = c.bank;
        // The same default of 1 that the parser uses when the file names no offset.
        bank->offset = c.dbnk.value_or(1);
        byHand->bank = bank;
        Engine withBank({{smallSoundFont}, ""});
        const std::vector<float> handLoaded = render(withBank, std::move(byHand));

        // The first check proves that the carried bank is heard at all; without it, the second
        // would also hold if both engines ignored their banks. The second asks for the very same
        // samples, with no tolerance.
        EXPECT_TRUE(carried != alone);
        EXPECT_TRUE(carried == handLoaded);
    }
}

// The bank goes with its song; the next song's same bank stays loaded, its presets pinned
// once.
TEST_F(RmidBankSound, StaysForTheNextSongWithTheSameBankAndLeavesWithItsSong)
{
    const BankBytes rmid = rmidFile(a4OnBank(1), {tonvik::test::soundFont2()});
    Engine engine({{smallSoundFont}, ""});
    engine.load(std::make_unique<Song>(parseMidi(rmid)));
    ASSERT_NE(engine.synth().songBank(), nullptr);
    // Taken after the first load as the mark to compare with: the same bank coming again must not
    // raise the count.
    const std::uint64_t loaded = engine.synth().presetsLoaded();
    // The file is parsed anew, so this is a second Song with the same bank content, not the first
    // one handed over again.
    engine.load(std::make_unique<Song>(parseMidi(rmid)));
    EXPECT_NE(engine.synth().songBank(), nullptr);
    EXPECT_EQ(engine.synth().presetsLoaded(), loaded);
    EXPECT_EQ(engine.synth().presetName(1, 0), "Test sine");

    // This song selects bank 1 too but carries no bank, so the preset found there before must be
    // gone along with the bank.
    engine.load(std::make_unique<Song>(parseMidi(a4OnBank(1))));
    EXPECT_EQ(engine.synth().songBank(), nullptr);
    EXPECT_NE(engine.synth().presetName(1, 0), "Test sine");
    // Brings the bank back, so that close has one to remove.
    engine.load(std::make_unique<Song>(parseMidi(rmid)));
    engine.close();
    EXPECT_EQ(engine.synth().songBank(), nullptr);
}

// A bank that lies about its size, or is no bank inside, is refused in one line; the song
// plays with the SoundFont alone.
TEST_F(RmidBankSound, AHostileBankIsRefusedAndTheSongPlays)
{
    const BankBytes smf = a4OnBank(0);
    BankBytes lying = rmidFile(smf, {tonvik::test::soundFont2()});
    // The bank is the last chunk, so the cut takes its final bytes and leaves its header as it
    // was.
    lying.resize(lying.size() - 100);  // the bank's size now says 100 bytes more than there are
    // The header and form type are those of a SoundFont and the sizes agree, so this bank gets
    // past a look at its header and fails only when it is loaded.
    BankBytes hollow = tonvik::test::riffList("RIFF", "sfbk", {tonvik::test::riffChunk("junk", BankBytes(64, 0xFF))});
    BankBytes bigHeader = tonvik::test::soundFont2();
    // Bytes 4 to 7 hold the size with the lowest byte first.
    bigHeader[4] = bigHeader[5] = bigHeader[6] = 0xFF;  // the bank's own size: about 16 MiB
    const struct {
        const char* label;
        BankBytes file;
        std::string problem;
    } cases[] = {
        {"cut short", lying,
         "the sound bank it carries is cut short: its size says " + std::to_string(tonvik::test::soundFont2().size() - 8)
             + " bytes, the file holds " + std::to_string(tonvik::test::soundFont2().size() - 108)},
        {"no SoundFont inside", rmidFile(smf, {hollow}), "the SoundFont it carries cannot be loaded"},
        {"a size of 16 MiB", rmidFile(smf, {bigHeader}), "the sound bank it carries is cut short"},
    };
    // The yardstick: the same song with the SoundFont alone, rendered once for all cases.
    Engine bare({{smallSoundFont}, ""});
    const std::vector<float> alone = render(bare, std::make_unique<Song>(parseMidi(smf)));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Engine engine({{smallSoundFont}, ""});
        const std::vector<float> sound = render(engine, std::make_unique<Song>(parseMidi(c.file)));
        // Compares only the beginning, as some cases give just the first words of the message.
        EXPECT_EQ(engine.songBankProblem().substr(0, c.problem.size()), c.problem);
        EXPECT_EQ(engine.songBankProblem().find('\n'), std::string::npos);
        EXPECT_EQ(engine.synth().songBank(), nullptr);
        EXPECT_TRUE(sound == alone);
    }
}

} // namespace
} // namespace midi
