// The JACK MIDI output against a real JACK server of the test's own, with a client of the
// test's own standing for the synthesiser behind the port, or for a patchbay: a target that
// someone else connects, and a target that is not a MIDI input.
#include "midi/engine.h"
#include "midi/jackmidi.h"
#include "midi/sequencer.h"
#include "privatejack.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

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
    options.midiOut = TestClient::inPort;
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
    EXPECT_GT(engine.sequencer().positionFrames(), 0);
    EXPECT_EQ(engine.portState(), JackTargetState::Connected);
    EXPECT_FALSE(engine.outputProblem());
}

// The same between the client's start and the output's first look at its target.
TEST_F(JackPort, ATargetConnectedBeforeTheFirstLookLetsTheSongPlay)
{
    ASSERT_TRUE(m_client->addMidiInput());
    JackMidiSink sink;
    Sequencer sequencer(sink, nullptr, 48000);
    auto output = JackMidiOutput::open(sequencer, sink, TestClient::inPort);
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
    options.midiOut = c.target;
    Engine engine(options);
    engine.startOutput();
    engine.load(manyNotes());
    ASSERT_TRUE(engine.sequencer().play());
    EXPECT_TRUE(eventually([&] { return engine.portState() == JackTargetState::NotMidiInput; }, 2000ms));
    EXPECT_EQ(engine.outputProblem().kind, OutputProblem::Kind::PortNotMidiInput);
    EXPECT_EQ(engine.outputProblem().port, c.target);

    const int lines = m_jack->logLines();
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(m_jack->logLines(), lines) << "the server was asked again:\n" << m_jack->log();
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

INSTANTIATE_TEST_SUITE_P(
    Targets, JackPortOfTheWrongKind,
    ::testing::Values(WrongTarget{"AudioOutputOfTheServer", "system:playback_1", false},
                      WrongTarget{"TheOutputItself", "Tonvik:midi_out", false},
                      WrongTarget{"AudioInputThatBecomesAMidiInput", TestClient::inPort, true}),
    [](const auto& info) { return std::string(info.param.label); });

} // namespace
} // namespace midi
