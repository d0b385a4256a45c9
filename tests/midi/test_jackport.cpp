// The JACK MIDI output against a real JACK server of the test's own, with a client of the
// test's own standing for the synthesiser behind the port, or for a patchbay: a target that
// someone else connects, and a target that is not a MIDI input.
#include "midi/engine/engine.h"
#include "midi/out/jackmidi.h"
#include "midi/base/outputchoice.h"
#include "midi/play/sequencer.h"
#include "privatejack.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace midi {
namespace {

using namespace std::chrono_literals;
using test::PrivateJack;
using test::TestClient;

// A note every 50 ms for 30 s.
std::unique_ptr<Song> manyNotes()
{
    auto song = std::make_unique<Song>();
    for (std::int64_t ms = 0; ms < 30'000; ms += 50) {
        song->events.push_back({ms * 1'000'000, 0, 0, 0x90, 60, 100});
        song->events.push_back({(ms + 25) * 1'000'000, 0, 0, 0x80, 60, 0});
    }
    song->info.lengthNs = 30'000'000'000;
    return song;
}

// Waits up to `limit` for the condition.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5000ms)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

class JackPort : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::system("command -v jackd >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "needs jackd";
        m_jack = std::make_unique<PrivateJack>();
        ASSERT_TRUE(m_jack->running()) << "the private JACK server did not start";
        m_client = std::make_unique<TestClient>();
        ASSERT_TRUE(m_client->open());
    }
    void TearDown() override
    {
        m_client.reset();
        m_jack.reset();
    }

    std::unique_ptr<PrivateJack> m_jack;
    std::unique_ptr<TestClient> m_client;
};

// A synthesiser that connects itself (or a patchbay) as its port appears gets there before
// the player looks: the song must play all the same, as it does once the player connects.
TEST_F(JackPort, ATargetConnectedByAnotherClientWhenItComesBackLetsTheSongPlay)
{
    EngineOptions options;
    options.output.midiOut = TestClient::inPort;
    options.lostTellAfter = 200ms;
    Engine engine(options);
    engine.startOutput();
    engine.load(manyNotes());
    ASSERT_TRUE(engine.sequencer().play());
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(engine.portState(), JackTargetState::Missing);
    EXPECT_EQ(engine.sequencer().positionFrames(), 0) << "the song waits for its port";
    EXPECT_EQ(engine.outputProblem().kind, OutputProblem::Kind::PortMissing);
    EXPECT_EQ(engine.outputProblem().port, TestClient::inPort);
    EXPECT_EQ(engine.outputProblem().output, "jack-midi");

    ASSERT_TRUE(m_client->addMidiInput());
    ASSERT_TRUE(m_client->connect("Tonvik:midi_out", TestClient::inPort));
    EXPECT_TRUE(eventually([&] { return m_client->events() > 10; }))
        << "events heard: " << m_client->events() << "; the song stands at "
        << engine.sequencer().msOf(engine.sequencer().positionFrames()) << " ms";
    // The song moves once the reset and the chase, paced as a cable carries them, are out.
    EXPECT_TRUE(eventually([&] { return engine.sequencer().positionFrames() > 0; }));
    EXPECT_EQ(engine.portState(), JackTargetState::Connected);
    EXPECT_FALSE(engine.outputProblem());
}

// Each port output brings its own sink: a switch from one port to another while the song
// plays leaves the sequencer on the new output's sink (the old one goes with its output), the
// song goes on at the new port, and a reset chosen later reaches the sink that plays.
TEST_F(JackPort, ASwitchBetweenPortsWhilePlayingGoesOnThroughTheNewOutputsSink)
{
    ASSERT_TRUE(m_client->addMidiInput());
    EngineOptions options;
    options.output.midiOut = OutputChoice::unconnectedPort;
    options.output.startReset = StartReset::XG;
    Engine engine(options);
    engine.startOutput();
    ASSERT_NE(engine.portOutput(), nullptr);
    EXPECT_EQ(engine.portOutput()->sink().startReset(), StartReset::XG);
    engine.load(manyNotes());
    ASSERT_TRUE(engine.sequencer().play());

    for (const std::string& port : {std::string(TestClient::inPort), std::string(OutputChoice::unconnectedPort),
                                    std::string(TestClient::inPort)}) {
        std::this_thread::sleep_for(300ms);
        const std::int64_t before = engine.sequencer().positionFrames();
        engine.setOutput({{}, port, StartReset::GS});
        ASSERT_NE(engine.portOutput(), nullptr) << port;
        EXPECT_EQ(engine.portOutput()->sink().startReset(), StartReset::GS);
        EXPECT_TRUE(eventually([&] { return engine.sequencer().positionFrames() > before + 4800; }))
            << "the song stands at " << engine.sequencer().msOf(engine.sequencer().positionFrames()) << " ms on "
            << port;
    }
    const int heard = m_client->events();
    EXPECT_TRUE(eventually([&] { return m_client->events() > heard + 10; })) << "events heard: " << m_client->events();

    engine.setOutput({{}, TestClient::inPort, StartReset::None});  // the same port, another reset
    EXPECT_EQ(engine.portOutput()->sink().startReset(), StartReset::None);
    EXPECT_EQ(engine.sequencer().mode(), SequencerMode::Playing);
}

// The same between the client's start and the output's first look at its target.
TEST_F(JackPort, ATargetConnectedBeforeTheFirstLookLetsTheSongPlay)
{
    ASSERT_TRUE(m_client->addMidiInput());
    DiscardingSink none;
    Sequencer sequencer(none, nullptr, 48000);
    auto output = JackMidiOutput::open(sequencer, TestClient::inPort);
    sequencer.setSink(output->sink(), nullptr, output->sampleRate());
    output->start();
    EXPECT_TRUE(output->holding());
    ASSERT_TRUE(m_client->connect(output->portName(), TestClient::inPort));

    // What the engine does with the verdict.
    EXPECT_EQ(output->keepConnected(), PortVerdict::Chase);
    output->endHold();
    sequencer.setClockRunning(true);
    EXPECT_FALSE(output->holding());
    EXPECT_EQ(output->targetState(), JackTargetState::Connected);
    EXPECT_FALSE(output->targetMissingSince().has_value());
    sequencer.setSong(manyNotes());
    ASSERT_TRUE(sequencer.play());
    EXPECT_TRUE(eventually([&] { return m_client->events() > 10; })) << "events heard: " << m_client->events();
    sequencer.stop();
    output->cutOff();
    sequencer.setSink(none, nullptr, 48000);
    output.reset();
}

// A target that is there but is no MIDI input is said to be so, at once, and never asked
// for: each refused connection is a line in the server's log. The song waits until a MIDI
// input of that name comes.
struct WrongTarget {
    const char* label;
    std::string target;
    bool becomesMidiInput;  // the test's own audio "in", replaced by a MIDI input later
};

std::ostream& operator<<(std::ostream& out, const WrongTarget& c)
{
    return out << c.label;
}

class JackPortOfTheWrongKind : public JackPort, public ::testing::WithParamInterface<WrongTarget> {
};

TEST_P(JackPortOfTheWrongKind, IsToldOnceAndNotHammered)
{
    const WrongTarget& c = GetParam();
    if (c.becomesMidiInput) {
        ASSERT_TRUE(m_client->addAudioInput());
    }
    EngineOptions options;
    options.output.midiOut = c.target;
    Engine engine(options);
    engine.startOutput();
    engine.load(manyNotes());
    ASSERT_TRUE(engine.sequencer().play());
    EXPECT_TRUE(eventually([&] { return engine.portState() == JackTargetState::NotMidiInput; }, 2000ms));
    EXPECT_EQ(engine.outputProblem().kind, OutputProblem::Kind::PortNotMidiInput);
    EXPECT_EQ(engine.outputProblem().port, c.target);

    const int lines = m_jack->connectionLines();
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(m_jack->connectionLines(), lines) << "the server was asked again:\n" << m_jack->log();
    EXPECT_EQ(engine.sequencer().positionFrames(), 0);
    EXPECT_EQ(engine.portState(), JackTargetState::NotMidiInput);

    if (!c.becomesMidiInput)
        return;
    m_client->dropAudioInput();
    ASSERT_TRUE(m_client->addMidiInput());
    EXPECT_TRUE(eventually([&] { return m_client->events() > 10; })) << "events heard: " << m_client->events();
    EXPECT_TRUE(m_client->connected("Tonvik:midi_out", TestClient::inPort));
    EXPECT_EQ(engine.portState(), JackTargetState::Connected);
    EXPECT_FALSE(engine.outputProblem());
}

// Sixteen channels set up at the start (programs, banks, controllers, pitch bend and its
// range), then a note every 50 ms whose note-offs are note-ons of velocity 0: a chase sends
// some 200 settings, and the song's messages are told from the player's own by their status.
std::unique_ptr<Song> setUpThenNotes()
{
    auto song = std::make_unique<Song>();
    for (std::uint8_t channel = 0; channel < 16; ++channel) {
        const auto control = static_cast<std::uint8_t>(0xB0 | channel);
        for (const auto& [number, value] : {std::pair<int, int>{0, 0}, {32, 0}, {7, 100}, {10, 64}, {11, 127},
                                            {91, 40}, {93, 0}, {101, 0}, {100, 0}, {6, 12}, {38, 0}})
            song->events.push_back({0, 0, 0, control, static_cast<std::uint8_t>(number),
                                    static_cast<std::uint8_t>(value)});
        song->events.push_back({0, 0, 0, static_cast<std::uint8_t>(0xC0 | channel), channel, 0});
        song->events.push_back({0, 0, 0, static_cast<std::uint8_t>(0xE0 | channel), 0, 0x40});
    }
    for (std::int64_t ms = 0; ms < 30'000; ms += 50) {
        song->events.push_back({ms * 1'000'000, 0, 0, 0x90, 60, 100});
        song->events.push_back({(ms + 25) * 1'000'000, 0, 0, 0x90, 60, 0});
    }
    song->info.lengthNs = 30'000'000'000;
    return song;
}

// What the player sends of its own (the resets and note-offs of a seek, a pause and a stop,
// the chase) reaches the port no faster than a MIDI cable carries it, in order, while the
// song's notes keep their frames.
TEST_F(JackPort, ThePlayersOwnMessagesGoAtTheCablesPaceAndTheSongsNotesOnTime)
{
    ASSERT_TRUE(m_client->addMidiInput());
    DiscardingSink none;
    Sequencer sequencer(none, nullptr, 48000);
    auto output = JackMidiOutput::open(sequencer, TestClient::inPort, StartReset::None);
    sequencer.setSink(output->sink(), nullptr, output->sampleRate());
    output->start();
    ASSERT_TRUE(m_client->connect(output->portName(), TestClient::inPort));
    // What the engine does with the verdict.
    if (output->keepConnected() == PortVerdict::Chase)
        output->endHold();
    sequencer.setClockRunning(true);
    const int rate = output->sampleRate();
    sequencer.setSong(setUpThenNotes());

    ASSERT_TRUE(sequencer.play(2 * rate));
    std::this_thread::sleep_for(1000ms);
    ASSERT_TRUE(sequencer.pause());
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(sequencer.resume());
    std::this_thread::sleep_for(1000ms);
    ASSERT_TRUE(sequencer.stop());
    std::this_thread::sleep_for(500ms);  // the stop's messages go out
    output->cutOff();
    EXPECT_EQ(output->sink().dropped(), 0u);
    sequencer.setSink(none, nullptr, 48000);
    output.reset();

    std::vector<TestClient::Heard> own;
    std::vector<TestClient::Heard> notes;
    for (const auto& heard : m_client->heard())
        ((heard.bytes[0] & 0xF0) == 0x90 ? notes : own).push_back(heard);
    // Three silences of 80 controller messages, two chases of 208 settings, note-offs.
    ASSERT_GE(own.size(), 3 * 80 + 2 * 208u);
    int crowded = 0;
    for (std::size_t i = 1; i < own.size(); ++i) {
        const std::int64_t gap = static_cast<std::int64_t>(own[i].frame - own[i - 1].frame);
        if (gap < PortSink::cableFrames(own[i - 1].size, rate)) {
            if (++crowded <= 5)
                ADD_FAILURE() << "own message " << i << " came " << gap << " frames after the one before, of "
                              << own[i - 1].size << " bytes";
        }
    }
    EXPECT_EQ(crowded, 0) << "of " << own.size() << " own messages";

    // The song's messages, 25 ms apart while it plays: only the pause breaks the beat.
    ASSERT_GE(notes.size(), 40u);
    const auto beat = static_cast<std::uint32_t>(rate / 40);
    int offBeat = 0;
    for (std::size_t i = 1; i < notes.size(); ++i)
        offBeat += notes[i].frame - notes[i - 1].frame != beat;
    EXPECT_LE(offBeat, 1) << "of " << notes.size() << " notes";
    // Each of the song's note-offs came at its own frame: none was left to a silence.
    EXPECT_EQ(notes.front().bytes[2], 100);
}

INSTANTIATE_TEST_SUITE_P(
    Targets, JackPortOfTheWrongKind,
    ::testing::Values(WrongTarget{"AudioOutputOfTheServer", "system:playback_1", false},
                      WrongTarget{"TheOutputItself", "Tonvik:midi_out", false},
                      WrongTarget{"AudioInputThatBecomesAMidiInput", TestClient::inPort, true}),
    [](const auto& info) { return std::string(info.param.label); });

} // namespace
} // namespace midi
