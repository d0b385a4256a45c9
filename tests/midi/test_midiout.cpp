// Playing to a MIDI port instead of the synthesiser: the resets a port gets, handing a song
// to another sink at the same place, and the engine's switch between its outputs. The JACK
// server itself is exercised by the end-to-end test; here no server runs.
#include "midi/engine/engine.h"
#include "midi/out/jackmidi.h"
#include "midi/base/midireset.h"
#include "midi/play/sequencer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <atomic>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace midi {
namespace {

namespace fs = std::filesystem;
// The tests that need this file skip themselves where it is not installed.
const std::string smallSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";

// Records what a port would be sent, with the frame of the block it came in.
class PortRecorder : public EventSink {
public:
    std::vector<std::string> log;  // "silence", "release", "start", or "c0 05" style bytes
    // Frames of the blocks already finished. beginBlock() notes the length of a block and
    // endBlock() adds it, so during a block this is the position of its first frame.
    std::int64_t blockStart = 0;
    // Filled by send() alone, while log also takes the other calls. An index into log must
    // therefore be lowered by the number of such entries before it.
    std::vector<std::int64_t> frames;
    int nextBlock = 0;

    // Only the status and the first data byte are logged, so a volume change shows as "b0 07"
    // whatever its value. The offset counts from the start of the block.
    void send(const Event& event, std::span<const std::uint8_t>, int offset) override
    {
        char text[16];
        std::snprintf(text, sizeof text, "%02x %02x", event.status, event.data1);
        log.emplace_back(text);
        frames.push_back(blockStart + offset);
    }
    void silence(int) override { log.emplace_back("silence"); }
    void releaseAll(int) override { log.emplace_back("release"); }
    void startOfSong(int) override { log.emplace_back("start"); }
    void receiverChanged() noexcept override { log.emplace_back("receiver"); }
    void beginBlock(int frames) noexcept override { nextBlock = frames; }
    void endBlock() noexcept override { blockStart += nextBlock; }
};

// Moves the sequencer on without a sound driver. The last block may be shorter: 4800 frames make
// four blocks of 1024 and one of 704.
void runPort(Sequencer& sequencer, int frames, int block = 1024)
{
    for (; frames > 0; frames -= block)
        sequencer.process(std::min(frames, block), nullptr, nullptr);
}

// Builds an event on the song's nanosecond clock. data2 may be left out for messages that do not
// need it, such as a program change.
Event at(std::int64_t ms, std::uint8_t status, std::uint8_t data1, std::uint8_t data2 = 0)
{
    return {ms * 1'000'000, 0, 0, status, data1, data2};
}

// Appends the body to the song's shared sysex data and returns an event that points there by
// offset and length. The offset is taken before the insert, and the event makes sense only in this
// song. The caller still has to put it among the events. The body leaves out the leading F0 but
// keeps the closing F7.
Event sysexAt(Song& song, std::int64_t ms, std::vector<std::uint8_t> body)
{
    Event event = at(ms, 0xF0, 0);
    event.dataOffset = static_cast<std::uint32_t>(song.sysexData.size());
    event.dataLength = static_cast<std::uint32_t>(body.size());
    song.sysexData.insert(song.sysexData.end(), body.begin(), body.end());
    return event;
}

// Program 5, one note from 0 to 500 ms with a volume change at 200, and a second note from 500 to
// 1000. The volume lies before the 250 ms at which a later test changes the sink, so it has to be
// chased. The song has no reset of its own.
std::unique_ptr<Song> programAndNotes()
{
    auto song = std::make_unique<Song>();
    song->events = {at(0, 0xC0, 5), at(0, 0x90, 60, 100), at(200, 0xB0, 7, 90), at(500, 0x80, 60),
                    at(500, 0x90, 64, 100), at(1000, 0x80, 64)};
    song->info.lengthNs = 1'000'000'000;
    return song;
}

TEST(StartReset, ASongOpensWithItsOwnResetOnlyWhenItComesBeforeTheFirstNote)
{
    struct Case {
        const char* name;
        std::vector<std::uint8_t> body;
        bool beforeNote;
        bool expected;
    };
    // The bodies are complete messages without their F0. "GM System Off" differs from "GM System
    // On" in one byte, and the GS parameter shares its first four bytes with GS Reset, so a match
    // on the beginning alone would be wrong.
    const Case cases[] = {
        {"GM System On", {0x7E, 0x7F, 0x09, 0x01, 0xF7}, true, true},
        {"GM2 System On", {0x7E, 0x10, 0x09, 0x03, 0xF7}, true, true},
        {"GS Reset", {0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}, true, true},
        {"GS System Mode Set", {0x41, 0x10, 0x42, 0x12, 0x00, 0x00, 0x7F, 0x00, 0x01, 0xF7}, true, true},
        {"XG System On", {0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7}, true, true},
        {"GM System Off", {0x7E, 0x7F, 0x09, 0x02, 0xF7}, true, false},
        {"a GS parameter", {0x41, 0x10, 0x42, 0x12, 0x40, 0x01, 0x30, 0x00, 0x0F, 0xF7}, true, false},
        {"GM System On after the first note", {0x7E, 0x7F, 0x09, 0x01, 0xF7}, false, false},
        {"cut short", {0x7E, 0x7F}, true, false},
    };
    for (const Case& c : cases) {
        Song song;
        const Event reset = sysexAt(song, 0, c.body);
        const Event noteOn = at(0, 0x90, 60, 100);
        // Both events lie at time 0, so their order in the list decides which comes first, not
        // their time.
        song.events = c.beforeNote ? std::vector{reset, noteOn} : std::vector{noteOn, reset};
        EXPECT_EQ(opensWithReset(song), c.expected) << c.name;
    }
    // A song without events has no reset, and asking must not fail.
    EXPECT_FALSE(opensWithReset(Song{}));
}

TEST(StartReset, NamesAndMessages)
{
    // The names are read in upper, lower or mixed case, and the name written for a reset must read
    // back as the same one.
    for (const auto& [text, reset] : {std::pair{"none", StartReset::None}, {"GM", StartReset::GM},
                                      {"gs", StartReset::GS}, {"Xg", StartReset::XG}}) {
        ASSERT_EQ(parseStartReset(text), reset) << text;
        EXPECT_EQ(parseStartReset(startResetName(reset)), reset);
    }
    // A GM2 reset inside a song is recognised, but "gm2" is not one of the names a start reset can
    // be chosen by.
    EXPECT_FALSE(parseStartReset("gm2").has_value());
    EXPECT_TRUE(startResetMessage(StartReset::None).empty());
    for (StartReset reset : {StartReset::GM, StartReset::GS, StartReset::XG}) {
        const auto message = startResetMessage(reset);
        ASSERT_GE(message.size(), 6u);
        EXPECT_EQ(message.front(), 0xF0);
        EXPECT_EQ(message.back(), 0xF7);
        Song song;
        // A song stores sysex data without the status byte, so the leading F0 is left off here.
        song.events = {sysexAt(song, 0, {message.begin() + 1, message.end()})};
        EXPECT_TRUE(opensWithReset(song)) << "our own reset counts as one";
    }
}

TEST(PortSequencer, SendsTheStartResetOnlyFromTheStartOfASongWithoutItsOwn)
{
    PortRecorder port;
    Sequencer sequencer(port, nullptr, 48000);
    sequencer.setSong(programAndNotes());
    sequencer.play();
    // 4800 frames at 48 kHz are 100 ms, enough for the events at 0 but not for the volume change
    // at 200. The order matters: a reset sent after the program would undo it.
    runPort(sequencer, 4800);
    ASSERT_GE(port.log.size(), 3u);
    EXPECT_EQ(port.log[0], "silence");
    EXPECT_EQ(port.log[1], "start");
    EXPECT_EQ(port.log[2], "c0 05");

    // Cleared before the pause, so whatever the pause and the resume send is counted too.
    port.log.clear();
    sequencer.pause();
    sequencer.resume();
    runPort(sequencer, 1024);
    EXPECT_EQ(std::count(port.log.begin(), port.log.end(), "start"), 0) << "a resume chases; it does not reset";
    EXPECT_EQ(std::count(port.log.begin(), port.log.end(), "c0 05"), 1) << "the program is sent again";

    auto song = programAndNotes();
    // sysexAt() changes the song's sysex data and not its events, so the iterator from begin()
    // stays valid while the argument is built.
    song->events.insert(song->events.begin(), sysexAt(*song, 0, {0x7E, 0x7F, 0x09, 0x01, 0xF7}));
    sequencer.setSong(std::move(song));
    // Cleared after setSong(), so the log holds what play() and the first block send.
    port.log.clear();
    sequencer.play();
    runPort(sequencer, 1024);
    EXPECT_EQ(std::count(port.log.begin(), port.log.end(), "start"), 0) << "the song's own reset is enough";
}

TEST(PortSequencer, ASongHandedToAnotherSinkGoesOnAtTheSamePlaceAtTheNewRate)
{
    PortRecorder first;
    PortRecorder second;
    Sequencer sequencer(first, nullptr, 44100);
    sequencer.setSong(programAndNotes());
    sequencer.play();
    // 11,025 frames in 25 blocks of 441, each 10 ms long.
    runPort(sequencer, 44100 / 4, 441);  // 250 ms
    ASSERT_EQ(sequencer.msOf(sequencer.positionFrames()), 250);

    sequencer.setSink(second, nullptr, 48000);
    EXPECT_EQ(sequencer.sampleRate(), 48000);
    // The place is kept as time and turned into frames of the new rate: 11,025 frames at 44.1 kHz
    // and 12,000 at 48 kHz are both 250 ms.
    EXPECT_EQ(sequencer.positionFrames(), 12000) << "250 ms at 48 kHz";
    EXPECT_EQ(sequencer.lengthFrames(), 48000);
    // Taken after the switch, so anything the old sink is sent during the switch itself is not
    // held against it.
    const std::size_t firstSent = first.log.size();

    runPort(sequencer, 48000 / 2, 480);  // to 750 ms
    EXPECT_EQ(first.log.size(), firstSent) << "the old sink hears nothing more";
    ASSERT_GE(second.log.size(), 5u);
    EXPECT_EQ(second.log[0], "receiver") << "told that whatever it knew may be stale";
    EXPECT_EQ(second.log[1], "silence");
    EXPECT_EQ(second.log[2], "c0 05") << "chased: the program";
    EXPECT_EQ(second.log[3], "b0 07") << "chased: the volume";
    // The next events at 500 ms of the song: 250 ms into the new sink's frames.
    const auto noteOff = std::find(second.log.begin(), second.log.end(), "80 3c");
    ASSERT_NE(noteOff, second.log.end());
    // Less 2 because "receiver" and "silence" stand in the log but have no entry in frames. The
    // note off at 500 ms is 250 ms after the switch, which is 12,000 frames at 48 kHz.
    EXPECT_EQ(second.frames[noteOff - second.log.begin() - 2], 12000);
    EXPECT_EQ(sequencer.mode(), SequencerMode::Playing);

    // Paused, it stays paused on the new sink; the chase waits for the resume.
    sequencer.pause();
    PortRecorder third;
    sequencer.setSink(third, nullptr, 44100);
    runPort(sequencer, 4410);
    EXPECT_EQ(sequencer.mode(), SequencerMode::Paused);
    // Even a block run while paused sends nothing more: no silence, no program and no volume until
    // a resume.
    EXPECT_EQ(third.log, std::vector<std::string>{"receiver"});
}

// An engine whose MIDI port has no JACK server to go to.
class PortEngine : public ::testing::Test {
protected:
    // The process id in the server name keeps the tests from finding a JACK server that happens to
    // run on the machine, and the second variable stops the library from starting one. Both must
    // be set before the engine first asks for a server.
    void SetUp() override
    {
        setenv("JACK_DEFAULT_SERVER", ("tonvik-none-" + std::to_string(getpid())).c_str(), 1);
        setenv("JACK_NO_START_SERVER", "1", 1);
    }
};

TEST_F(PortEngine, WithoutAServerItStartsAndWaitsForOneAndLoadsNoSynthesiser)
{
    // No value means that no server was reached, which is different from a server that has no
    // ports.
    EXPECT_FALSE(listJackMidiInputs().has_value());
    EngineOptions options;
    options.output.midiOut = "synth:in";
    Engine engine(options);
    EXPECT_FALSE(engine.hasSynth());
    // A missing server is a state to wait in and not an error: the output counts as lost, while
    // the sequencer still takes a song, plays and stops.
    EXPECT_NO_THROW(engine.startOutput());
    EXPECT_TRUE(engine.outputLost());
    auto song = programAndNotes();
    engine.load(std::move(song));
    EXPECT_TRUE(engine.sequencer().play());
    EXPECT_TRUE(engine.sequencer().stop());
    EXPECT_EQ(engine.output().midiOut, "synth:in");
}

TEST_F(PortEngine, SaysWhenTheServerStaysAwayAndForgetsItOnceTheOutputPlays)
{
    if (!fs::exists(smallSoundFont))
        GTEST_SKIP() << "needs the package timgm6mb-soundfont";
    EngineOptions options;
    options.audioDriver = "null";
    options.output.midiOut = "jack";
    // Shortened so that the test need not wait long. The problem is empty right after the start
    // and is told only once the loss has lasted this long.
    options.lostTellAfter = std::chrono::milliseconds(200);
    Engine engine(options);
    engine.startOutput();
    EXPECT_FALSE(engine.outputProblem());
    // The deadline only bounds a failing run. If nothing is reported by then, the loop ends and
    // the checks below fail instead of hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!engine.outputProblem() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const OutputProblem problem = engine.outputProblem();
    EXPECT_EQ(problem.kind, OutputProblem::Kind::NotOpening);
    EXPECT_EQ(problem.output, "jack-midi");
    EXPECT_TRUE(problem.midiOut);
    EXPECT_GE(problem.lasted, options.lostTellAfter);
    EXPECT_NE(problem.error.find("No JACK or PipeWire server runs"), std::string::npos) << problem.error;

    // An empty port name selects the synthesiser. Once it plays, the report about the port must be
    // gone.
    engine.setOutput({smallSoundFont, "", StartReset::GM});
    EXPECT_FALSE(engine.outputProblem());
}

TEST_F(PortEngine, SwitchesBetweenThePortAndTheSynthesiserAtTheSamePlace)
{
    if (!fs::exists(smallSoundFont))
        GTEST_SKIP() << "needs the package timgm6mb-soundfont";
    EngineOptions options{{smallSoundFont}, "null"};
    Engine engine(options);
    engine.startOutput();
    engine.load(programAndNotes());
    // Starts half a second into the song and pauses. The output may run on for a moment in
    // between, so the place is read after the pause and is only checked to be at least 500 ms.
    engine.sequencer().play(Synth::sampleRate / 2);
    engine.sequencer().pause();
    const std::int64_t ms = engine.sequencer().msOf(engine.sequencer().positionFrames());
    ASSERT_GE(ms, 500);

    engine.setOutput({smallSoundFont, "jack", StartReset::XG});
    EXPECT_FALSE(engine.hasSynth());
    EXPECT_EQ(engine.output().startReset, StartReset::XG);
    EXPECT_EQ(engine.sequencer().mode(), SequencerMode::Paused);
    // Compared in milliseconds, because the two outputs may count frames at different rates.
    EXPECT_EQ(engine.sequencer().msOf(engine.sequencer().positionFrames()), ms);

    // A file that is no SoundFont is refused, and nothing changes.
    const fs::path bad = fs::temp_directory_path() / ("tonvik-bad-" + std::to_string(getpid()) + ".sf2");
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // setOutput() reads it.
    std::ofstream(bad) << "not a SoundFont";
    EXPECT_THROW(engine.setOutput({bad.string(), "", StartReset::GM}), SynthError);
    EXPECT_NE(soundFontProblem(bad.string()), "");
    EXPECT_EQ(soundFontProblem(smallSoundFont), "");
    fs::remove(bad);
    // The refused switch must leave the port in use: no synthesiser was put in its place and the
    // port name is still "jack".
    EXPECT_FALSE(engine.hasSynth());
    EXPECT_EQ(engine.output().midiOut, "jack");

    engine.setOutput({smallSoundFont, "", StartReset::GM});
    ASSERT_TRUE(engine.hasSynth());
    EXPECT_EQ(engine.driverName(), "null");
    EXPECT_EQ(engine.sequencer().msOf(engine.sequencer().positionFrames()), ms);
    EXPECT_TRUE(engine.sequencer().resume());
    // The null driver has to run the song by itself here, as nothing in the test calls process().
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_GT(engine.sequencer().msOf(engine.sequencer().positionFrames()), ms) << "plays on the synthesiser";
}

// MIDI servers as the listing meets them: one that answers, one that is not there, and one
// that takes the call and answers only when the test lets it (a stopped server).
std::atomic<bool> stoppedServerGoesOn{false};

std::optional<std::vector<std::string>> answeringServer()
{
    return std::vector<std::string>{"synth:in"};
}
std::optional<std::vector<std::string>> absentServer()
{
    return std::nullopt;
}
// Blocks its caller until the flag is set, like a server that accepts a call and does not answer.
// The port has a name of its own, so a late answer that slipped into a result would show.
std::optional<std::vector<std::string>> stoppedServer()
{
    while (!stoppedServerGoesOn.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return std::vector<std::string>{"late:in"};
}

struct ListingCase {
    const char* label;
    std::vector<std::string> servers;  // in the order asked: "answers", "absent", "stopped"
    std::string answering;             // the server whose ports come back; "": none
    std::vector<std::string> silent;
};

class ServerListing : public ::testing::TestWithParam<ListingCase> {};

TEST_P(ServerListing, AServerThatDoesNotAnswerIsSkippedAfterTheTimeLimit)
{
    const ListingCase& c = GetParam();
    std::vector<OutputRow> table;
    for (const std::string& server : c.servers) {
        auto list = server == "answers" ? &answeringServer : server == "absent" ? &absentServer : &stoppedServer;
        table.push_back({"port", OutputKind::MidiPort, "", nullptr, true, server, list});
    }
    // The pointers are collected only when the table is complete, since a push_back may move the
    // rows and leave earlier pointers dangling.
    std::vector<const OutputRow*> rows;
    for (const OutputRow& row : table)
        rows.push_back(&row);
    // The limit must cut off the stopped server and still leave the next one to be asked: in
    // "StoppedThenAnswering" the ports come from the second row.
    const MidiInputs inputs = listMidiInputs(rows, std::chrono::milliseconds(100));
    EXPECT_EQ(inputs.output ? std::string(inputs.output->server) : std::string(), c.answering);
    EXPECT_EQ(inputs.ports, inputs ? std::vector<std::string>{"synth:in"} : std::vector<std::string>{});
    EXPECT_EQ(inputs.silent, c.silent);
}

// The silent list names servers that ran into the limit. An absent one has answered that it is not
// there and is not listed. In "AnsweringFirst" the stopped server behind the answering one is not
// listed either.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServerListing,
    ::testing::Values(ListingCase{"StoppedThenAnswering", {"stopped", "answers"}, "answers", {"stopped"}},
                      ListingCase{"AbsentThenAnswering", {"absent", "answers"}, "answers", {}},
                      ListingCase{"StoppedThenAbsent", {"stopped", "absent"}, "", {"stopped"}},
                      ListingCase{"AnsweringFirst", {"answers", "stopped"}, "answers", {}},
                      ListingCase{"NoneAtAll", {"absent"}, "", {}}),
    [](const ::testing::TestParamInfo<ListingCase>& info) { return std::string(info.param.label); });

// The listings left waiting for the stopped server count as stuck until it answers at last.
TEST(ServerListingEnd, AListingLeftWaitingCountsUntilItsServerAnswers)
{
    const OutputRow stopped{"port", OutputKind::MidiPort, "", nullptr, true, "stopped", &stoppedServer};
    EXPECT_FALSE(listMidiInputs({&stopped}, std::chrono::milliseconds(50)));
    // Above zero and not exactly one, because listings left over from other tests in this process
    // may still be waiting on the same flag.
    EXPECT_GT(listingsStuck(), 0);
    stoppedServerGoesOn.store(true);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (listingsStuck() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(listingsStuck(), 0);
    // Put back so that the stopped server blocks again for a test that runs later. This has to
    // come after the wait: a listing still asleep in its loop would otherwise read false again and
    // stay stuck.
    stoppedServerGoesOn.store(false);
}

} // namespace
} // namespace midi
