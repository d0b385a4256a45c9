// The sequencer, clocked by the frames it is asked to render, through a synth that records
// what it is given and through the real FluidSynth synthesiser.
#include "midi/audiothread.h"
#include "midi/base/midibytes.h"
#include "midi/play/sequencer.h"
#include "midi/synth/synth.h"
#include "smfbuilder.h"

#include <functional>
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace midi {
namespace {

constexpr int rate = 44100;

// Keeps a rough model of the synth's voices: a note-on sounds until its note-off, a
// silence or a reset. Renders a constant level while anything sounds.
class RecordingSynth : public EventSink, public Renderer {
public:
    struct Sent {
        std::int64_t frame;  // frames rendered before the event arrived
        Event event;
    };
    std::vector<Sent> sent;
    std::vector<std::string> calls;  // "silence" (which resets), "release"
    std::vector<std::int64_t> songStarts;  // frames where the start-of-song reset came
    std::int64_t rendered = 0;
    int renderCalls = 0;
    std::set<std::pair<int, int>> sounding;

    void send(const Event& event, std::span<const std::uint8_t>, int) override
    {
        sent.push_back({rendered, event});
        const int kind = event.status & 0xF0;
        const std::pair<int, int> note{event.status & 0x0F, event.data1};
        if (kind == 0x90 && event.data2 > 0)
            sounding.insert(note);
        else if (kind == 0x80 || kind == 0x90)
            sounding.erase(note);
    }
    void silence(int) override { record("silence"); }
    void releaseAll(int) override { record("release"); }
    void startOfSong(int) override { songStarts.push_back(rendered); }
    void render(int frames, float* left, float* right) override
    {
        ++renderCalls;
        rendered += frames;
        for (int i = 0; i < frames; ++i) {
            left[i] += sounding.empty() ? 0.0f : 0.5f;
            right[i] += sounding.empty() ? 0.0f : 0.5f;
        }
    }
    int activeVoices() const override { return static_cast<int>(sounding.size()); }

private:
    void record(const char* what)
    {
        calls.emplace_back(what);
        sounding.clear();
    }
};

Event note(std::int64_t timeMs, bool on, std::uint8_t key, std::uint8_t channel = 0)
{
    return {timeMs * 1'000'000, 0, 0, static_cast<std::uint8_t>((on ? 0x90 : 0x80) | channel), key,
            static_cast<std::uint8_t>(on ? 100 : 0)};
}

Event message(std::int64_t timeMs, std::uint8_t status, std::uint8_t data1, std::uint8_t data2 = 0)
{
    return {timeMs * 1'000'000, 0, 0, status, data1, data2};
}

std::unique_ptr<Song> makeSong(std::vector<Event> events, std::int64_t lengthMs)
{
    auto song = std::make_unique<Song>();
    song->events = std::move(events);
    song->info.lengthNs = lengthMs * 1'000'000;
    return song;
}

// Four notes in one second, a program change first and a pedal half-way.
std::unique_ptr<Song> smallSong()
{
    return makeSong({message(0, 0xC0, 5), note(0, true, 60), message(100, 0xB0, 7, 90),
                     note(250, false, 60), note(250, true, 64), message(400, 0xB0, 64, 127),
                     note(500, false, 64), note(500, true, 67), note(750, false, 67),
                     message(760, 0xB0, 64, 0), note(800, true, 72), note(1000, false, 72)},
                    1000);
}

std::string pianoFile(const char* name)
{
    return std::string(TONVIK_TEST_MIDI) + "/piano/" + name;
}

std::vector<float> left(8192), right(8192);

// Renders frames in buffers of at most 8192; the last buffer stays in left and right.
void run(Sequencer& sequencer, int frames)
{
    while (frames > 0) {
        const int now = std::min(frames, static_cast<int>(left.size()));
        std::fill(left.begin(), left.begin() + now, 0.0f);
        std::fill(right.begin(), right.begin() + now, 0.0f);
        sequencer.process(now, left.data(), right.data());
        frames -= now;
    }
}

bool bufferSilent(int frames)
{
    for (int i = 0; i < frames; ++i)
        if (left[i] != 0.0f || right[i] != 0.0f)
            return false;
    return true;
}

// The events the synth got after `from`, of one kind (the status's high nibble).
std::vector<RecordingSynth::Sent> sentOfKind(const RecordingSynth& synth, int kind, std::size_t from = 0)
{
    std::vector<RecordingSynth::Sent> found;
    for (std::size_t i = from; i < synth.sent.size(); ++i)
        if ((synth.sent[i].event.status & 0xF0) == kind)
            found.push_back(synth.sent[i]);
    return found;
}

TEST(Sequencer, HandsEveryEventOfAPianoFileToTheSynthAtItsFrame)
{
    const Song song = readMidiFile(pianoFile("bach_846.mid"));
    RecordingSynth synth;
    Sequencer sequencer(synth, &synth, rate);
    sequencer.setSong(std::make_unique<Song>(song));
    synth.calls.clear();
    ASSERT_TRUE(sequencer.play());
    // Buffers of an odd size, so that events fall anywhere inside them.
    std::int64_t expected = 0;
    while (sequencer.mode() == SequencerMode::Playing) {
        run(sequencer, 997);
        expected += 997;
        if (sequencer.mode() == SequencerMode::Playing) {
            ASSERT_EQ(sequencer.positionFrames(), expected);
        }
    }
    EXPECT_EQ(sequencer.positionFrames(), sequencer.lengthFrames());
    EXPECT_EQ(sequencer.lengthFrames(), sequencer.framesOf(song.info.lengthNs));
    ASSERT_EQ(synth.sent.size(), song.events.size());
    for (std::size_t i = 0; i < song.events.size(); ++i) {
        ASSERT_EQ(synth.sent[i].event.timeNs, song.events[i].timeNs) << i;
        ASSERT_EQ(synth.sent[i].frame, sequencer.framesOf(song.events[i].timeNs)) << i;
    }
    EXPECT_EQ(synth.calls.front(), "silence");
    EXPECT_EQ(synth.calls.back(), "release");
}

TEST(Sequencer, ResetsTheSynthBeforeTheFirstEventWhenPlayingFromTheStart)
{
    RecordingSynth synth;
    Sequencer sequencer(synth, &synth, rate);
    sequencer.setSong(smallSong());
    sequencer.play();
    EXPECT_EQ(synth.calls.back(), "silence");
    EXPECT_TRUE(synth.sent.empty());
    run(sequencer, 10);
    EXPECT_EQ(synth.sent.size(), 2u);
}

TEST(Sequencer, StopAndPauseSilenceTheSynthBeforeTheyReturn)
{
    for (const bool pausing : {false, true}) {
        RecordingSynth synth;
        Sequencer sequencer(synth, &synth, rate);
        sequencer.setSong(smallSong());
        sequencer.play();
        run(sequencer, 4410);
        ASSERT_GT(synth.activeVoices(), 0);
        ASSERT_TRUE(pausing ? sequencer.pause() : sequencer.stop());
        EXPECT_EQ(synth.calls.size(), 2u) << "play, then the halt";
        EXPECT_EQ(synth.calls.back(), "silence");
        EXPECT_EQ(synth.activeVoices(), 0);
        const auto sent = synth.sent.size();
        run(sequencer, 4410);
        EXPECT_TRUE(bufferSilent(4410));
        EXPECT_EQ(synth.sent.size(), sent) << "no event after the song was halted";
        EXPECT_EQ(sequencer.positionFrames(), 4410) << "the position stays";
        EXPECT_EQ(sequencer.mode(), pausing ? SequencerMode::Paused : SequencerMode::Stopped);
    }
}

TEST(Sequencer, ResumeContinuesFromTheFrameWherePauseStopped)
{
    RecordingSynth synth;
    Sequencer sequencer(synth, &synth, rate);
    sequencer.setSong(smallSong());
    sequencer.play();
    run(sequencer, 20000);  // past the pedal at 400 ms (17640)
    sequencer.pause();
    run(sequencer, 30000);
    EXPECT_FALSE(sequencer.pause()) << "pausing twice";
    ASSERT_TRUE(sequencer.resume());
    EXPECT_FALSE(sequencer.resume()) << "resuming while playing";
    // The synth was reset at the pause; the program, volume and the sustain pedal that was
    // down then are set again, and no note.
    ASSERT_FALSE(synth.sent.empty());
    EXPECT_TRUE(synth.sounding.empty());
    bool pedalRestored = false;
    for (auto it = synth.sent.rbegin(); it != synth.sent.rend() && it->frame == 50000; ++it)
        pedalRestored = pedalRestored || (it->event.status == 0xB0 && it->event.data1 == 64 &&
                                          it->event.data2 == 127);
    EXPECT_TRUE(pedalRestored);
    const auto before = synth.sent.size();
    run(sequencer, 2050);
    EXPECT_EQ(sequencer.positionFrames(), 22050);
    // The note-off and note-on at 500 ms (22050) come at the first frame after it.
    run(sequencer, 1);
    ASSERT_EQ(synth.sent.size(), before + 2);
    EXPECT_EQ(synth.sent[before].frame, 50000 + 2050);
}

// An output that queues sound ahead and throws it away when the sound is cut off: the song
// is reported, and halts, where it is heard, and a resume plays what was thrown away again.
TEST(Sequencer, HaltsWhereTheOutputHasPlayedItNotWhereRenderingGotTo)
{
    struct Case {
        const char* name;
        bool pause;          // else Stop
        double tempo;
        std::int64_t from;   // where it starts playing
        std::int64_t held;   // clock frames the output holds
        std::int64_t halted; // where the song stands after the command
    };
    const Case cases[] = {
        {"pause", true, 1.0, 0, 4410, 22050 - 4410},
        {"stop", false, 1.0, 0, 4410, 22050 - 4410},
        {"pause at twice the tempo", true, 2.0, 0, 4410, 44100 - 8820},
        {"more held than played since a seek", true, 1.0, 11025, 30000, 11025},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingSynth synth;
        Sequencer sequencer(synth, &synth, rate);
        sequencer.setSong(makeSong({note(0, true, 60), note(1900, false, 60)}, 2000));
        sequencer.setTempo(midi::hand::Tempo::nearest(c.tempo));
        ASSERT_TRUE(sequencer.play(c.from));
        run(sequencer, 22050);
        sequencer.setHeldFrames(c.held);
        const std::int64_t rendered = sequencer.positionFrames();
        EXPECT_EQ(sequencer.heardFrames(), std::max(c.from, rendered - static_cast<std::int64_t>(c.held * c.tempo)));
        ASSERT_TRUE(c.pause ? sequencer.pause() : sequencer.stop());
        EXPECT_EQ(sequencer.positionFrames(), c.halted);
        EXPECT_EQ(sequencer.heardFrames(), c.halted) << "nothing is held of a halted song";
        ASSERT_TRUE(c.pause ? sequencer.resume() : sequencer.play());
        sequencer.setHeldFrames(0);
        EXPECT_EQ(sequencer.positionFrames(), c.halted) << "it goes on where the sound stopped";
        run(sequencer, 441);
        EXPECT_NEAR(sequencer.positionFrames(), c.halted + 441 * c.tempo, 1);
    }
}

// Between an output's measures the server plays on: the position heard counts down what it
// held since the measure, by one block of the clock at the most (a stalled server moves it no
// further).
TEST(Sequencer, CountsDownWhatTheOutputHoldsBetweenItsMeasuresByOneBlockAtTheMost)
{
    const auto nowNs = [] {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
    struct Case {
        const char* name;
        std::int64_t measuredAgoNs;  // < 0: a measure to come; 0: no time given
        std::int64_t heard;
    };
    // Played to 22050 in blocks of 441, with 4410 held.
    const Case cases[] = {
        {"no time given", 0, 22050 - 4410},
        {"measured a second ago", 1'000'000'000, 22050 - 4410 + 441},
        {"measured to be played out a second from now", -1'000'000'000, 22050 - 4410},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingSynth synth;
        Sequencer sequencer(synth, &synth, rate);
        sequencer.setSong(makeSong({note(0, true, 60), note(1900, false, 60)}, 2000));
        ASSERT_TRUE(sequencer.play());
        for (int i = 0; i < 50; ++i)
            run(sequencer, 441);
        sequencer.setHeldFrames(4410, c.measuredAgoNs == 0 ? 0 : nowNs() - c.measuredAgoNs);
        EXPECT_EQ(sequencer.heardFrames(), c.heard);
        EXPECT_EQ(sequencer.heldFrames(), 4410) << "as measured";
    }
}

// A move by an offset counts from where the song is heard when the clock applies it, with
// what the output holds taken off; a move by nothing leaves the sound alone.
TEST(Sequencer, SeeksByAnOffsetFromWhereItIsHeardAndByNothingChangesNothing)
{
    enum class Start { Playing, Paused, Stopped };
    struct Case {
        const char* name;
        Start start;
        std::int64_t by;
        bool moves;          // what seekBy answers
        std::int64_t lands;  // where the song stands afterwards
        bool cuts;
    };
    // Played to 22050 with 4410 held: heard at 17640. The song is 2 s (88200) long.
    const Case cases[] = {
        {"forward while playing", Start::Playing, 4410, true, 22050, true},
        {"back while playing", Start::Playing, -4410, true, 13230, true},
        {"back past the start", Start::Playing, -10 * rate, true, 0, true},
        {"past the end", Start::Playing, 10 * rate, true, 88200, true},
        {"by nothing while playing", Start::Playing, 0, true, 22050, false},
        {"while paused", Start::Paused, 4410, true, 22050, true},
        {"by nothing while paused", Start::Paused, 0, true, 17640, false},
        {"stopped", Start::Stopped, 4410, false, 22050, false},
        {"by nothing while stopped", Start::Stopped, 0, false, 22050, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingSynth synth;
        Sequencer sequencer(synth, &synth, rate);
        sequencer.setSong(makeSong({note(0, true, 60), note(1900, false, 60)}, 2000));
        ASSERT_TRUE(sequencer.play());
        run(sequencer, 22050);
        sequencer.setHeldFrames(4410);
        if (c.start == Start::Paused) {
            ASSERT_TRUE(sequencer.pause());
        }
        if (c.start == Start::Stopped) {
            sequencer.setHeldFrames(0);
            ASSERT_TRUE(sequencer.stop());
        }
        const auto cuts = sequencer.cutCount();
        const auto calls = synth.calls.size();
        const auto sent = synth.sent.size();
        const SequencerMode mode = sequencer.mode();
        EXPECT_EQ(sequencer.seekBy(c.by), c.moves);
        EXPECT_EQ(sequencer.positionFrames(), c.lands);
        EXPECT_EQ(sequencer.cutCount() != cuts, c.cuts);
        if (!c.cuts) {
            EXPECT_EQ(sequencer.mode(), mode);
            EXPECT_EQ(synth.calls.size(), calls) << "no silence, no reset";
            EXPECT_EQ(synth.sent.size(), sent) << "no chase";
        }
        if (c.start == Start::Paused) {
            EXPECT_EQ(sequencer.mode(), SequencerMode::Paused);
        }
    }
}

// An output that goes (its stream stalled, its server went) takes what it held with it: the
// song goes on from where it was heard, and what was rendered after that is played again.
TEST(Sequencer, AnOutputLostWithWhatItHeldGoesOnFromWhereItWasHeard)
{
    struct Case {
        const char* name;
        bool pause;          // paused before the output goes
        double tempo;
        std::int64_t from;   // where it starts playing
        std::int64_t held;   // clock frames the lost output held
        std::int64_t goesOn; // where the song stands afterwards
        int noteOns;         // of the note at 450 ms (19845), once played to 22050 again
    };
    const Case cases[] = {
        {"playing", false, 1.0, 0, 4410, 17640, 2},
        {"holding nothing", false, 1.0, 0, 0, 22050, 1},
        {"at twice the tempo", false, 2.0, 0, 4410, 44100 - 8820, 1},
        {"more held than played since a seek", false, 1.0, 11025, 30000, 11025, 2},
        {"paused", true, 1.0, 0, 4410, 17640, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingSynth synth;
        Sequencer sequencer(synth, &synth, rate);
        sequencer.setSong(makeSong({note(0, true, 60), note(450, true, 64), note(1900, false, 60),
                                    note(1950, false, 64)},
                                   2000));
        sequencer.setTempo(midi::hand::Tempo::nearest(c.tempo));
        ASSERT_TRUE(sequencer.play(c.from));
        run(sequencer, 22050);
        sequencer.setHeldFrames(c.held);
        if (c.pause) {
            ASSERT_TRUE(sequencer.pause());
        }
        const auto calls = synth.calls.size();
        sequencer.soundLost(c.held);
        EXPECT_EQ(sequencer.positionFrames(), c.goesOn);
        EXPECT_EQ(sequencer.heardFrames(), c.goesOn);
        EXPECT_EQ(sequencer.heldFrames(), 0);
        const bool moved = !c.pause && c.held > 0;
        EXPECT_EQ(synth.calls.size(), calls + (moved ? 1u : 0u)) << "silenced for the chase when it moved";
        if (c.pause) {
            ASSERT_TRUE(sequencer.resume());
        }
        // The next output's clock: the chase, then the song plays on from there.
        run(sequencer, 441);
        EXPECT_EQ(sequencer.mode(), SequencerMode::Playing);
        EXPECT_NEAR(sequencer.positionFrames(), c.goesOn + 441 * c.tempo, 1);
        if (c.tempo == 1.0)
            run(sequencer, 22050 - static_cast<int>(sequencer.positionFrames()));
        EXPECT_EQ(sentOfKind(synth, 0x90).size() - (c.from == 0 ? 1u : 0u), static_cast<std::size_t>(c.noteOns))
            << "the note between where it was heard and where rendering got to comes again";
    }
}

TEST(Sequencer, EndsStoppedAtItsLengthAndPlayThereEndsAgainAtOnce)
{
    RecordingSynth synth;
    Sequencer sequencer(synth, &synth, rate);
    sequencer.setSong(smallSong());
    sequencer.play();
    for (int i = 0; i < 12; ++i)
        run(sequencer, 4096);
    EXPECT_EQ(sequencer.mode(), SequencerMode::Stopped);
    EXPECT_EQ(sequencer.positionFrames(), rate);
    EXPECT_EQ(sequencer.lengthFrames(), rate);
    EXPECT_EQ(sequencer.endedCount(), 1u);
    EXPECT_EQ(synth.activeVoices(), 0) << "no hanging note at the end";

    // Rewinding is the device control's rule (its AutoRewind): here Play at the end sends
    // the settings, no note, and the song ends again.
    synth.sent.clear();
    ASSERT_TRUE(sequencer.play());
    run(sequencer, 100);
    EXPECT_EQ(sequencer.positionFrames(), rate);
    EXPECT_EQ(sequencer.mode(), SequencerMode::Stopped);
    EXPECT_EQ(sequencer.endedCount(), 2u);
    EXPECT_TRUE(synth.sounding.empty());

    synth.sent.clear();
    ASSERT_TRUE(sequencer.seekToStart());
    ASSERT_TRUE(sequencer.play());
    EXPECT_EQ(sequencer.positionFrames(), 0);
    EXPECT_EQ(synth.calls.back(), "silence");
    run(sequencer, 100);
    ASSERT_EQ(synth.sent.size(), 2u);
    EXPECT_EQ(synth.sent[0].event.status, 0xC0);
}

TEST(Sequencer, StopKeepsThePositionAndPlayGoesOnFromIt)
{
    RecordingSynth synth;
    Sequencer sequencer(synth, &synth, rate);
    sequencer.setSong(smallSong());
    sequencer.play();
    run(sequencer, 12000);
    sequencer.stop();
    ASSERT_TRUE(sequencer.play());
    EXPECT_EQ(sequencer.positionFrames(), 12000);
    ASSERT_GE(synth.sent.size(), 2u);
    EXPECT_EQ(synth.sent[synth.sent.size() - 2].event.status, 0xC0) << "the program is set again";
    ASSERT_TRUE(sequencer.seekToStart());
    EXPECT_EQ(sequencer.positionFrames(), 0);
    EXPECT_EQ(sequencer.mode(), SequencerMode::Stopped);
}

TEST(Sequencer, PlayingFromAPositionSendsTheSettingsBeforeItButNoNotes)
{
    RecordingSynth synth;
    Sequencer sequencer(synth, &synth, rate);
    sequencer.setSong(smallSong());
    ASSERT_TRUE(sequencer.play(sequencer.framesOf(450'000'000)));
    EXPECT_EQ(synth.calls.back(), "silence");
    std::vector<int> statuses;
    for (const auto& sent : synth.sent)
        statuses.push_back(sent.event.status);
    EXPECT_EQ(statuses, (std::vector<int>{0xC0, 0xB0, 0xB0}));
    EXPECT_TRUE(synth.sounding.empty());
    EXPECT_EQ(sequencer.positionFrames(), sequencer.framesOf(450'000'000));
    run(sequencer, 2205);
    EXPECT_EQ(synth.sent.size(), 3u);
    run(sequencer, 1);
    EXPECT_EQ(synth.sent.size(), 5u) << "the notes at 500 ms, before its frame sounds";
    // A position past the end clamps to the end.
    ASSERT_TRUE(sequencer.play(10 * rate));
    EXPECT_EQ(sequencer.positionFrames(), rate);
}

TEST(Sequencer, WithoutASongItRefusesToPlayAndStaysStopped)
{
    RecordingSynth synth;
    Sequencer sequencer(synth, &synth, rate);
    EXPECT_FALSE(sequencer.play());
    EXPECT_FALSE(sequencer.pause());
    EXPECT_FALSE(sequencer.seekToStart());
    EXPECT_EQ(sequencer.mode(), SequencerMode::Stopped);
    EXPECT_EQ(sequencer.lengthFrames(), 0);
    sequencer.setSong(smallSong());
    sequencer.play();
    run(sequencer, 4410);
    // Taking the song away silences it and gives it back to be freed.
    EXPECT_NE(sequencer.setSong(nullptr), nullptr);
    EXPECT_EQ(synth.activeVoices(), 0);
    EXPECT_EQ(sequencer.mode(), SequencerMode::Stopped);
    EXPECT_EQ(sequencer.positionFrames(), 0);
}

TEST(Sequencer, LeavesAnIdleSynthAloneOnceItsSoundHasDied)
{
    RecordingSynth synth;
    Sequencer sequencer(synth, &synth, rate);
    const int period = 1024;
    const int idlePeriods = static_cast<int>(Sequencer::idleAfterSeconds * rate / period) + 2;
    for (int i = 0; i < idlePeriods + 50; ++i)
        run(sequencer, period);
    EXPECT_LE(synth.renderCalls, idlePeriods);
    sequencer.setSong(smallSong());
    sequencer.play();
    const int calls = synth.renderCalls;
    run(sequencer, period);
    EXPECT_GT(synth.renderCalls, calls) << "playing renders again at once";
}

TEST(Sequencer, CommandsFromAnotherThreadWhileTheAudioRunsKeepItConsistent)
{
    // An audio thread renders without pause while this thread plays, pauses, stops, swaps
    // songs and switches looping; under the sanitizers this catches a song freed while still
    // in use.
    RecordingSynth synth;
    Sequencer sequencer(synth, &synth, rate);
    {
        AudioThread audio(sequencer, 256);
        for (int i = 0; i < 300; ++i) {
            if (i % 50 == 0)
                sequencer.setSong(smallSong());
            sequencer.play(i % 7 == 0 ? std::optional<std::int64_t>(i * 100) : std::nullopt);
            if (i % 3 == 0)
                sequencer.pause();
            if (i % 5 == 0)
                sequencer.resume();
            if (i % 11 == 0)
                sequencer.stop();
            if (i % 13 == 0)
                sequencer.setLooping(!sequencer.looping());
            ASSERT_LE(sequencer.positionFrames(), sequencer.lengthFrames());
        }
        sequencer.stop();
    }
    EXPECT_EQ(sequencer.mode(), SequencerMode::Stopped);
    EXPECT_TRUE(synth.sounding.empty());
}

TEST(Sequencer, ASongPutInPlaceWhileTheClockRunsPlaysFromItsFirstEvent)
{
    // With no song in place a new one is handed over without waiting for the clock; the
    // clock, running all along, must then play it whole from its start, every time.
    RecordingSynth synth;
    Sequencer sequencer(synth, &synth, rate);
    const int songs = 20;
    {
        AudioThread audio(sequencer, 256);
        for (int i = 0; i < songs; ++i) {
            ASSERT_EQ(sequencer.setSong(smallSong()), nullptr);
            EXPECT_EQ(sequencer.mode(), SequencerMode::Stopped);
            EXPECT_EQ(sequencer.positionFrames(), 0);
            EXPECT_EQ(sequencer.lengthFrames(), rate);
            ASSERT_TRUE(sequencer.play());
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (sequencer.positionFrames() < rate / 10 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
            EXPECT_NE(sequencer.setSong(nullptr), nullptr);
            EXPECT_EQ(sequencer.setSong(nullptr), nullptr) << "nothing to take away twice";
        }
    }
    // Each song's program change, its first event, was sent once, at the song's frame 0.
    const auto programChanges = std::count_if(synth.sent.begin(), synth.sent.end(),
                                              [](const auto& sent) { return sent.event.status == 0xC0; });
    EXPECT_EQ(programChanges, songs);
    EXPECT_TRUE(synth.sounding.empty());
}

TEST(Sequencer, TimesOfVeryLongSongsDoNotOverflow)
{
    RecordingSynth synth;
    Sequencer sequencer(synth, &synth, rate);
    const std::int64_t yearNs = 365LL * 24 * 3600 * 1'000'000'000;
    EXPECT_EQ(sequencer.framesOf(yearNs), 365LL * 24 * 3600 * rate);
    EXPECT_EQ(sequencer.msOf(365LL * 24 * 3600 * rate), 365LL * 24 * 3600 * 1000);
    EXPECT_EQ(sequencer.framesOf(1'000'000), 44);  // 44.1 frames, rounded down
}

// --- Looping ---------------------------------------------------------------------------------

// 1 ms a tick. The song opens with GM System On; the loop starts with controller 111 at
// 300 ms and runs to the end at 1000 ms; the note at 600 ms is still on at the end, and the
// mod wheel moves only inside the loop.
std::unique_ptr<Song> cc111Song()
{
    tonvik::test::SmfBuilder smf(0, 500);
    smf.track()
        .sysex(0, 0xF0, {0x7E, 0x7F, 0x09, 0x01, 0xF7})
        .event(0, {0xC0, 5})
        .event(0, {0xB0, 7, 100})
        .event(0, {0x90, 60, 100})
        .event(200, {0x80, 60, 0})
        .event(100, {0xB0, 111, 0})
        .event(0, {0xB0, 7, 80})
        .event(0, {0x90, 64, 100})
        .event(200, {0xB0, 1, 50})
        .event(100, {0x90, 67, 100})
        .event(100, {0x80, 64, 0})
        .end(300);
    return std::make_unique<Song>(parseMidi(smf.build()));
}

std::int64_t frameOfMs(std::int64_t timeMs)
{
    return timeMs * rate / 1000;
}

// The frames where note-ons of this key were sent.
std::vector<std::int64_t> noteOnFrames(const RecordingSynth& synth, int key)
{
    std::vector<std::int64_t> frames;
    for (const auto& sent : synth.sent)
        if ((sent.event.status & 0xF0) == 0x90 && sent.event.data2 > 0 && sent.event.data1 == key)
            frames.push_back(sent.frame);
    return frames;
}

// The last value sent for a controller on channel 0 before the sent event `before`.
int controllerBefore(const RecordingSynth& synth, std::size_t before, int controller)
{
    int value = -1;
    for (std::size_t i = 0; i < before; ++i) {
        const Event& event = synth.sent[i].event;
        if (event.status == 0xB0 && event.data1 == 121)
            value = -1;  // reset
        else if (event.status == 0xB0 && event.data1 == controller)
            value = event.data2;
    }
    return value;
}

// Two million notes in 50 s on all channels, and among them every kind of setting a chase
// sends again: programs, bank select and volume, pitch bend, RPN data entry, SysEx. Their
// middle stretch of 35 s holds nothing but notes.
std::unique_ptr<Song> denseSongWithSettings()
{
    auto song = std::make_unique<Song>();
    auto& events = song->events;
    const std::vector<std::uint8_t> gsMasterVolume{0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x04, 0x64, 0x58, 0xF7};
    song->sysexData = gsMasterVolume;
    const Event sysex{0, 0, static_cast<std::uint32_t>(gsMasterVolume.size()), 0xF0, 0, 0};
    events.reserve(2'010'000);
    for (std::int64_t i = 0; i < 1'000'000; ++i) {
        const std::int64_t ns = i * 50'000;
        const auto channel = static_cast<std::uint8_t>(i % 16);
        const auto key = static_cast<std::uint8_t>(36 + i % 60);
        events.push_back({ns, 0, 0, static_cast<std::uint8_t>(0x90 | channel), key, 90});
        if (i % 499 == 0 && (i < 200'000 || i >= 900'000)) {
            const std::int64_t n = i / 499;
            const auto c = static_cast<std::uint8_t>(n % 16);
            const auto v = static_cast<std::uint8_t>(n % 128);
            const auto control = static_cast<std::uint8_t>(0xB0 | c);
            switch (n / 16 % 5) {
            case 0:
                events.push_back({ns, 0, 0, static_cast<std::uint8_t>(0xC0 | c), v, 0});
                break;
            case 1:
                events.push_back({ns, 0, 0, control, 0, static_cast<std::uint8_t>(v % 2)});
                events.push_back({ns, 0, 0, control, 7, v});
                break;
            case 2:
                events.push_back({ns, 0, 0, static_cast<std::uint8_t>(0xE0 | c), v, static_cast<std::uint8_t>(127 - v)});
                break;
            case 3:
                for (const auto& [number, value] : {std::pair<int, int>{101, 0}, {100, 0}, {6, v % 24}, {38, 0}})
                    events.push_back({ns, 0, 0, control, static_cast<std::uint8_t>(number),
                                      static_cast<std::uint8_t>(value)});
                break;
            default:
                events.push_back({ns, sysex.dataOffset, sysex.dataLength, sysex.status, 0, 0});
                break;
            }
        }
        events.push_back({ns + 40'000, 0, 0, static_cast<std::uint8_t>(0x80 | channel), key, 0});
    }
    song->info.lengthNs = 50'000'000'000;
    return song;
}

bool sameEvent(const Event& a, const Event& b)
{
    return a.timeNs == b.timeNs && a.status == b.status && a.data1 == b.data1 && a.data2 == b.data2
           && a.dataOffset == b.dataOffset && a.dataLength == b.dataLength;
}

// A chase deep into a dense song, run by the clock in blocks of 256 frames, looks at a
// bounded number of events and index words a block, and sends exactly the settings a walk
// through every event before its point finds, in their order.
TEST(SequencerChase, DeepIntoADenseSongSendsWhatAFullWalkFindsInBoundedSteps)
{
    const auto dense = denseSongWithSettings();
    struct Case {
        const char* label;
        std::int64_t ns;
    };
    const Case cases[] = {
        {"start", 0},
        {"first block", 1'000'000},
        {"on a setting", 499 * 16 * 3 * std::int64_t{50'000}},
        {"just after a setting", 499 * 16 * 3 * std::int64_t{50'000} + 1},
        {"middle", 23'456'789'000},
        {"near the end", 49'999'000'000},
    };
    constexpr int block = 256;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        RecordingSynth synth;
        Sequencer sequencer(synth, &synth, rate);
        sequencer.setSong(std::make_unique<Song>(*dense));
        const std::int64_t target = sequencer.framesOf(c.ns);
        {
            AudioThread audio(sequencer, block);
            ASSERT_TRUE(sequencer.play(target));
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (sequencer.mode() == SequencerMode::Seeking && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_NE(sequencer.mode(), SequencerMode::Seeking) << "the chase never ended";
        EXPECT_LE(sequencer.mostChaseSteps(), std::uint64_t{Sequencer::chaseWordsPerBlock}
                                                  + std::max(block * Sequencer::eventsPerFrame,
                                                             Sequencer::minEventsPerBlock));

        std::vector<Event> walked;
        for (const Event& event : dense->events)
            if (sequencer.framesOf(event.timeNs) < target && (event.status & 0xE0) != 0x80)
                walked.push_back(event);
        std::vector<Event> chased;
        for (const auto& sent : synth.sent)
            if (sequencer.framesOf(sent.event.timeNs) < target)
                chased.push_back(sent.event);
        ASSERT_EQ(chased.size(), walked.size());
        for (std::size_t i = 0; i < walked.size(); ++i)
            ASSERT_TRUE(sameEvent(chased[i], walked[i])) << i;
        if (c.ns > 20'000'000'000) {
            for (const int kind : {0xB0, 0xC0, 0xE0, 0xF0})
                EXPECT_TRUE(std::any_of(chased.begin(), chased.end(),
                                        [&](const Event& event) { return (event.status & 0xF0) == kind; }))
                    << std::hex << kind;
        }
    }
}

TEST(SequencerLoop, PlaysFromItsLoopStartAgainWithNoNoteLeftSoundingAcrossTheJump)
{
    RecordingSynth synth;
    Sequencer sequencer(synth, &synth, rate);
    sequencer.setSong(cc111Song());
    sequencer.setLooping(true);
    ASSERT_TRUE(sequencer.play());
    const std::int64_t start = frameOfMs(300);
    const std::int64_t end = frameOfMs(1000);
    const std::int64_t loop = end - start;
    // Blocks of an odd size, so that the jumps fall inside them.
    std::int64_t played = 0;
    while (played < end + loop + frameOfMs(100)) {
        run(sequencer, 1000);
        played += 1000;
        ASSERT_EQ(sequencer.mode(), SequencerMode::Playing);
        if (played > end) {
            ASSERT_GE(sequencer.positionFrames(), start);
            ASSERT_LE(sequencer.positionFrames(), end);
        }
    }
    EXPECT_EQ(sequencer.loopCount(), 2u);
    EXPECT_EQ(sequencer.endedCount(), 0u);
    EXPECT_EQ(sequencer.positionFrames(), start + played - end - loop);
    EXPECT_EQ(noteOnFrames(synth, 64), (std::vector<std::int64_t>{start, end, end + loop}));
    EXPECT_EQ(noteOnFrames(synth, 67), (std::vector<std::int64_t>{frameOfMs(600), end + frameOfMs(300)}));
    EXPECT_EQ(noteOnFrames(synth, 60), (std::vector<std::int64_t>{0})) << "the part before the loop plays once";

    for (const std::int64_t jump : {end, end + loop}) {
        SCOPED_TRACE(jump);
        // Every note that sounded got its note-off before the loop start's first note-on,
        // at the same frame.
        const auto loopNote = std::find_if(synth.sent.begin(), synth.sent.end(), [&](const auto& sent) {
            return sent.frame == jump && sent.event.status == 0x90;
        });
        ASSERT_NE(loopNote, synth.sent.end());
        const auto noteOff = std::find_if(synth.sent.begin(), loopNote, [&](const auto& sent) {
            return sent.frame == jump && sent.event.status == 0x80 && sent.event.data1 == 67;
        });
        EXPECT_NE(noteOff, loopNote) << "the note still on at the end gets its note-off";
        std::set<std::pair<int, int>> sounding;
        for (auto it = synth.sent.begin(); it != loopNote; ++it) {
            const int kind = it->event.status & 0xF0;
            if (kind == 0x90 && it->event.data2 > 0)
                sounding.insert({it->event.status & 0x0F, it->event.data1});
            else if (kind == 0x80 || kind == 0x90)
                sounding.erase({it->event.status & 0x0F, it->event.data1});
        }
        EXPECT_TRUE(sounding.empty());
        // The controllers are what they are at the loop start: the volume set then, the
        // program from before it, and the mod wheel of the loop's end reset.
        const auto index = static_cast<std::size_t>(loopNote - synth.sent.begin());
        EXPECT_EQ(controllerBefore(synth, index, 7), 80);
        EXPECT_EQ(controllerBefore(synth, index, 1), -1);
        const auto program = std::find_if(std::make_reverse_iterator(loopNote), synth.sent.rend(),
                                          [](const auto& sent) { return sent.event.status == 0xC0; });
        ASSERT_NE(program, synth.sent.rend());
        EXPECT_EQ(program->frame, jump) << "the program is sent again at the jump";
        EXPECT_EQ(program->event.data1, 5);
    }
    EXPECT_EQ(std::count(synth.calls.begin(), synth.calls.end(), "silence"), 1) << "only the play's";
    EXPECT_TRUE(synth.songStarts.empty()) << "the song resets itself, and a loop from inside it gets no reset";
    const auto isSysex = [](const auto& sent) { return sent.event.status == 0xF0; };
    EXPECT_EQ(std::count_if(synth.sent.begin(), synth.sent.end(), isSysex), 1)
        << "the song's own reset, which would cut the sound, is not sent again at the jumps";

    // Switched off, the song plays to its end and ends there.
    sequencer.setLooping(false);
    run(sequencer, static_cast<int>(loop));
    EXPECT_EQ(sequencer.mode(), SequencerMode::Stopped);
    EXPECT_EQ(sequencer.positionFrames(), end);
    EXPECT_EQ(sequencer.endedCount(), 1u);
    EXPECT_EQ(sequencer.loopCount(), 2u);
    EXPECT_TRUE(synth.sounding.empty());
}

TEST(SequencerLoop, TheSongAfterItsLoopEndComesOnlyOnceLoopingStops)
{
    // The loop from 300 to 700 ms; the note at 600 ms ends after the loop, at 800 ms, and a
    // note starts at the loop end itself.
    auto song = makeSong({message(0, 0xC0, 5), note(300, true, 64), note(400, false, 64), note(600, true, 67),
                          note(700, true, 70), note(800, false, 67), note(900, false, 70)},
                         1000);
    song->info.loop = LoopPoints{300'000'000, 700'000'000};
    RecordingSynth synth;
    Sequencer sequencer(synth, &synth, rate);
    sequencer.setSong(std::move(song));
    sequencer.setLooping(true);
    sequencer.play();
    run(sequencer, static_cast<int>(frameOfMs(700 + 3 * 400 + 50)));
    EXPECT_EQ(sequencer.loopCount(), 4u);
    EXPECT_EQ(sequencer.positionFrames(), frameOfMs(350));
    for (const auto& sent : synth.sent)
        EXPECT_LT(sent.event.timeNs, 700'000'000) << "nothing from the loop end on is sent";
    std::vector<std::int64_t> offs;
    for (const auto& sent : synth.sent)
        if (sent.event.status == 0x80 && sent.event.data1 == 67)
            offs.push_back(sent.frame);
    const std::int64_t loop = frameOfMs(400);
    EXPECT_EQ(offs, (std::vector<std::int64_t>{frameOfMs(700), frameOfMs(700) + loop, frameOfMs(700) + 2 * loop,
                                               frameOfMs(700) + 3 * loop}));

    // Seeks: inside the loop it goes on looping; past its end the song plays to its own end,
    // then goes on from the loop start.
    const struct {
        std::int64_t toMs;
        std::int64_t jumpAfterMs;  // played from the seek until the jump
    } seeks[] = {{500, 200}, {0, 700}, {800, 200}, {1000, 0}};
    for (const auto& seek : seeks) {
        SCOPED_TRACE(seek.toMs);
        ASSERT_TRUE(sequencer.seek(frameOfMs(seek.toMs)));
        const auto count = sequencer.loopCount();
        run(sequencer, static_cast<int>(frameOfMs(seek.toMs + seek.jumpAfterMs) - frameOfMs(seek.toMs)));
        EXPECT_EQ(sequencer.loopCount(), count);
        EXPECT_EQ(sequencer.positionFrames(), frameOfMs(seek.toMs + seek.jumpAfterMs));
        // The jump comes with the next frame.
        run(sequencer, 1);
        EXPECT_EQ(sequencer.loopCount(), count + 1);
        EXPECT_EQ(sequencer.positionFrames(), frameOfMs(300) + 1);
        EXPECT_EQ(sequencer.mode(), SequencerMode::Playing);
    }

    sequencer.setLooping(false);
    run(sequencer, static_cast<int>(frameOfMs(700)));
    EXPECT_EQ(sequencer.mode(), SequencerMode::Stopped);
    EXPECT_EQ(sequencer.endedCount(), 1u);
    EXPECT_EQ(synth.sent.back().event.timeNs, 900'000'000) << "the rest of the song came";
    EXPECT_TRUE(synth.sounding.empty());
}

TEST(SequencerLoop, ASongWithoutLoopPointsLoopsWholeAsAPlayFromTheStart)
{
    RecordingSynth synth;
    Sequencer sequencer(synth, &synth, rate);
    sequencer.setLooping(true);  // before the song: a new song loops too
    sequencer.setSong(smallSong());
    sequencer.play();
    run(sequencer, rate + 100);
    EXPECT_EQ(sequencer.loopCount(), 1u);
    EXPECT_EQ(sequencer.positionFrames(), 100);
    EXPECT_EQ(sequencer.endedCount(), 0u);
    EXPECT_EQ(synth.songStarts, (std::vector<std::int64_t>{0, rate})) << "the start-of-song reset comes again";
    // The song's first events come again at the jump, after every pedal was lifted.
    EXPECT_EQ(noteOnFrames(synth, 60), (std::vector<std::int64_t>{0, rate}));
    const auto program = std::find_if(synth.sent.begin(), synth.sent.end(), [](const auto& sent) {
        return sent.frame == rate && sent.event.status == 0xC0;
    });
    ASSERT_NE(program, synth.sent.end());
    EXPECT_EQ(controllerBefore(synth, static_cast<std::size_t>(program - synth.sent.begin()), 64), -1);

    // A song of no length cannot loop: it ends.
    sequencer.setSong(makeSong({message(0, 0xC0, 1)}, 0));
    sequencer.play();
    run(sequencer, 100);
    EXPECT_EQ(sequencer.mode(), SequencerMode::Stopped);
    EXPECT_EQ(sequencer.endedCount(), 1u);
    EXPECT_TRUE(sequencer.looping());
}

// A recording synth whose voices ring on for a while after releaseAll(), as a real one's
// release does.
class RingingSynth : public RecordingSynth {
public:
    static constexpr int ringFrames = rate / 10;
    int ringLeft = 0;

    void releaseAll(int frameOffset) override
    {
        ringLeft = sounding.empty() ? 0 : ringFrames;
        RecordingSynth::releaseAll(frameOffset);
    }
    void render(int frames, float* left, float* right) override
    {
        RecordingSynth::render(frames, left, right);
        for (int i = 0; i < frames && ringLeft > 0; ++i, --ringLeft) {
            left[i] += 0.25f;
            right[i] += 0.25f;
        }
    }
    int activeVoices() const override { return RecordingSynth::activeVoices() + (ringLeft > 0 ? 1 : 0); }
};

// Runs a command on another thread while this one is the clock: once the command is queued
// (the wake descriptor says so), in blocks of 512 frames until applied() holds, which the
// command waits for. Returns the position at the start of the block that applied it.
template <typename Command, typename Applied>
std::int64_t whileClocked(Sequencer& sequencer, Command command, Applied applied)
{
    constexpr int block = 512;
    sequencer.setClockRunning(true);
    std::atomic<bool> done{false};
    std::thread commander([&] {
        command();
        done.store(true);
    });
    pollfd wake{sequencer.wakeFd(), POLLIN, 0};
    EXPECT_EQ(::poll(&wake, 1, 10000), 1) << "the command was never queued";
    std::uint64_t count = 0;
    EXPECT_EQ(::read(sequencer.wakeFd(), &count, sizeof count), static_cast<ssize_t>(sizeof count));
    std::int64_t appliedAt = -1;
    while (appliedAt < 0 && !done.load()) {
        const std::int64_t start = sequencer.positionFrames();
        std::fill(left.begin(), left.begin() + block, 0.0f);
        std::fill(right.begin(), right.begin() + block, 0.0f);
        sequencer.process(block, left.data(), right.data());
        if (applied())
            appliedAt = start;
    }
    commander.join();
    sequencer.setClockRunning(false);
    return appliedAt;
}

bool released(const RecordingSynth& synth)
{
    return !synth.calls.empty() && synth.calls.back() == "release";
}

// An organ note held across the swap, and a note that starts long after it.
std::unique_ptr<Song> heldNoteSong()
{
    return makeSong({message(0, 0xC0, 16), message(0, 0xB0, 7, 90), note(0, true, 60), note(2000, true, 64),
                     note(2100, false, 64), note(2400, false, 60)},
                    2500);
}

TEST(SequencerSwap, ASwapWhilePlayingGoesOnAtTheSamePlaceWhileTheOldSynthRingsOut)
{
    RingingSynth before;
    RecordingSynth after;
    Sequencer sequencer(before, &before, rate);
    sequencer.setSong(heldNoteSong());
    sequencer.play();
    run(sequencer, rate * 3 / 10);
    const std::int64_t swappedAt =
        whileClocked(sequencer, [&] { sequencer.swapSink(after, &after); }, [&] { return released(before); });
    ASSERT_GE(swappedAt, rate * 3 / 10);
    EXPECT_EQ(sequencer.mode(), SequencerMode::Playing);
    EXPECT_EQ(sequencer.fadingRenderer(), &before);

    // The new synth was set up as the song stands there: its programs and controllers, and
    // no note from before the swap.
    ASSERT_EQ(after.sent.size(), 2u);
    EXPECT_EQ(after.calls.front(), "silence");
    EXPECT_EQ(after.sent[0].event.status, 0xC0);
    EXPECT_EQ(after.sent[0].event.data1, 16);
    EXPECT_EQ(after.sent[1].event.status, 0xB0);

    // The old synth rings on under the new one, then is let go.
    const std::int64_t beforeRendered = before.rendered;
    run(sequencer, RingingSynth::ringFrames);
    EXPECT_GE(before.rendered, beforeRendered + RingingSynth::ringFrames);
    run(sequencer, 1024);
    EXPECT_EQ(sequencer.fadingRenderer(), nullptr);
    const std::int64_t renderedOnce = before.rendered;
    run(sequencer, 1024);
    EXPECT_EQ(before.rendered, renderedOnce) << "rendered after it was let go";

    // The song went on from the frame of the swap: the note at 2 s came at its own frame.
    while (sequencer.positionFrames() < rate * 21 / 10)
        run(sequencer, 1000);
    const auto note64 = std::find_if(after.sent.begin(), after.sent.end(),
                                     [](const auto& sent) { return sent.event.status == 0x90 && sent.event.data1 == 64; });
    ASSERT_NE(note64, after.sent.end());
    EXPECT_EQ(note64->frame + swappedAt, 2 * rate);
    EXPECT_EQ(after.rendered + swappedAt, sequencer.positionFrames());
    while (sequencer.mode() == SequencerMode::Playing)
        run(sequencer, 1024);
    EXPECT_TRUE(after.sounding.empty()) << "a note hangs on the new synth";
}

TEST(SequencerSwap, APausedSongStaysWhereItIsAndResumesOnTheNewSynth)
{
    RecordingSynth before;
    RecordingSynth after;
    Sequencer sequencer(before, &before, rate);
    sequencer.setSong(smallSong());
    sequencer.play();
    run(sequencer, rate * 3 / 10);
    sequencer.pause();
    const std::int64_t pausedAt = sequencer.positionFrames();
    EXPECT_GE(whileClocked(sequencer, [&] { sequencer.swapSink(after, &after); }, [&] { return released(before); }), 0);
    EXPECT_EQ(sequencer.mode(), SequencerMode::Paused);
    EXPECT_EQ(sequencer.positionFrames(), pausedAt);
    EXPECT_TRUE(after.sent.empty()) << "the chase comes with the resume";

    ASSERT_TRUE(sequencer.resume());
    run(sequencer, 1024);
    ASSERT_FALSE(after.sent.empty());
    EXPECT_EQ(after.sent[0].event.status, 0xC0) << "chased on the new synth";
    EXPECT_EQ(sequencer.positionFrames(), pausedAt + 1024);
}

TEST(SequencerSwap, WithoutAClockTheOldSynthIsLetGoAtOnce)
{
    RingingSynth before;
    RecordingSynth after;
    Sequencer sequencer(before, &before, rate);
    sequencer.setSong(heldNoteSong());
    sequencer.play();
    run(sequencer, rate / 10);
    sequencer.swapSink(after, &after);
    EXPECT_EQ(sequencer.fadingRenderer(), nullptr);
    EXPECT_EQ(sequencer.mode(), SequencerMode::Playing);
    const std::int64_t rendered = before.rendered;
    run(sequencer, 4096);
    EXPECT_EQ(before.rendered, rendered);
    EXPECT_GT(after.rendered, 0);
}

TEST(Sequencer, ACommandForARunningClockMakesTheWakeDescriptorReadable)
{
    RecordingSynth synth;
    Sequencer sequencer(synth, &synth, rate);
    sequencer.setSong(smallSong());
    const auto readable = [&] {
        pollfd wake{sequencer.wakeFd(), POLLIN, 0};
        return ::poll(&wake, 1, 0) == 1;
    };
    ASSERT_GE(sequencer.wakeFd(), 0);
    sequencer.play();  // no clock runs: applied here, nobody to wake
    EXPECT_FALSE(readable());
    // A clock that sleeps: the command waits for it, then is applied here.
    sequencer.setClockRunning(true);
    sequencer.pause();
    EXPECT_TRUE(readable());
    EXPECT_EQ(sequencer.mode(), SequencerMode::Paused);
    std::uint64_t count = 0;
    ASSERT_EQ(::read(sequencer.wakeFd(), &count, sizeof count), static_cast<ssize_t>(sizeof count));
    EXPECT_FALSE(readable()) << "reading empties it";
}

// An output that queues sound ahead replaces the queue after a command that broke the sound
// off; a swap and the song's own end keep what is queued.
TEST(Sequencer, CountsTheCommandsThatBreakTheSoundOff)
{
    RecordingSynth synth;
    RecordingSynth other;
    Sequencer sequencer(synth, &synth, rate);
    sequencer.setSong(smallSong());
    std::uint64_t cuts = sequencer.cutCount();
    const auto cut = [&] {
        const std::uint64_t now = sequencer.cutCount();
        const bool changed = now != cuts;
        cuts = now;
        return changed;
    };
    const std::vector<std::pair<const char*, std::function<bool()>>> commands{
        {"play", [&] { return sequencer.play(); }},       {"pause", [&] { return sequencer.pause(); }},
        {"resume", [&] { return sequencer.resume(); }},   {"seek", [&] { return sequencer.seek(rate / 10); }},
        {"stop", [&] { return sequencer.stop(); }},       {"seek to start", [&] { return sequencer.seekToStart(); }},
        {"play again", [&] { return sequencer.play(); }},
    };
    cut();
    for (const auto& [name, command] : commands) {
        ASSERT_TRUE(command()) << name;
        EXPECT_TRUE(cut()) << name;
        run(sequencer, 256);
    }
    EXPECT_FALSE(sequencer.resume()) << "not paused";
    EXPECT_FALSE(cut()) << "a refused command";
    ASSERT_EQ(sequencer.mode(), SequencerMode::Playing);
    const std::int64_t at = sequencer.positionFrames();
    EXPECT_TRUE(sequencer.play()) << "play while playing";
    EXPECT_FALSE(cut()) << "play while playing";
    EXPECT_EQ(sequencer.positionFrames(), at) << "play while playing";
    EXPECT_EQ(sequencer.mode(), SequencerMode::Playing) << "play while playing";
    sequencer.swapSink(other, &other);
    EXPECT_FALSE(cut()) << "a swap";
    while (sequencer.mode() == SequencerMode::Playing)
        run(sequencer, 4096);
    EXPECT_EQ(sequencer.endedCount(), 1u);
    EXPECT_FALSE(cut()) << "the song's end";
    EXPECT_FALSE(sequencer.commandWaiting());
}

// The listener's hand: tempo, transpose, mute and solo, a port's volume.


TEST(SequencerTempo, TheSongAdvancesByTheFactorAndItsTimesStayInSongFrames)
{
    for (const double factor : {0.5, 1.5, 2.0}) {
        SCOPED_TRACE(factor);
        RecordingSynth synth;
        Sequencer sequencer(synth, &synth, rate);
        sequencer.setSong(smallSong());
        sequencer.setTempo(midi::hand::Tempo::nearest(factor));
        sequencer.play();
        run(sequencer, 8820);  // 0.2 s of the clock
        EXPECT_NEAR(sequencer.positionFrames(), 8820 * factor, 1);
        EXPECT_EQ(sequencer.lengthFrames(), rate) << "the length is the song's own";
        // The note-on at 500 ms of the song comes after 500 / factor ms of the clock.
        run(sequencer, 2 * rate);
        const auto ons = sentOfKind(synth, 0x90);
        const auto at500 = std::find_if(ons.begin(), ons.end(), [](const auto& sent) { return sent.event.data1 == 67; });
        ASSERT_NE(at500, ons.end());
        EXPECT_NEAR(at500->frame, 22050 / factor, 1);
        EXPECT_EQ(sequencer.mode(), SequencerMode::Stopped);
        EXPECT_EQ(sequencer.positionFrames(), rate) << "it ends at its length";

        // A seek goes to the song's frame.
        ASSERT_TRUE(sequencer.play(11025));
        EXPECT_EQ(sequencer.positionFrames(), 11025);
        run(sequencer, 4410);
        EXPECT_NEAR(sequencer.positionFrames(), 11025 + 4410 * factor, 1);
    }
}

TEST(SequencerTempo, AChangeMidSongTakesEffectAtTheNextBlockWithoutAJump)
{
    RecordingSynth synth;
    Sequencer sequencer(synth, &synth, rate);
    sequencer.setSong(smallSong());
    sequencer.play();
    run(sequencer, 4410);
    sequencer.setTempo(midi::hand::Tempo::nearest(2));
    EXPECT_EQ(sequencer.positionFrames(), 4410);
    run(sequencer, 4410);
    EXPECT_EQ(sequencer.positionFrames(), 4410 + 8820);
    sequencer.setTempo(midi::hand::Tempo::nearest(0.5));
    run(sequencer, 4410);
    EXPECT_EQ(sequencer.positionFrames(), 4410 + 8820 + 2205);
    sequencer.setTempo(midi::hand::Tempo::nearest(7));
    EXPECT_EQ(sequencer.tempo(), 2.0) << "clamped";
}

// A song of notes on channels 1 and 10, and on channels 2 and 3 after GS and XG made them
// drum parts.
std::unique_ptr<Song> songOnDrumsAndKeys()
{
    auto song = std::make_unique<Song>();
    const auto sysex = [&](std::int64_t timeMs, std::vector<std::uint8_t> body) {
        body.push_back(0xF7);
        Event event{timeMs * 1'000'000, static_cast<std::uint32_t>(song->sysexData.size()),
                    static_cast<std::uint32_t>(body.size()), 0xF0, 0, 0};
        song->sysexData.insert(song->sysexData.end(), body.begin(), body.end());
        song->events.push_back(event);
    };
    // GS: use for rhythm part on part 2 (channel 2).
    sysex(0, {0x41, 0x10, 0x42, 0x12, 0x40, 0x12, 0x15, 0x01, 0x18});
    song->events.push_back(note(10, true, 60, 0));
    song->events.push_back(note(10, true, 38, 9));
    song->events.push_back(note(10, true, 40, 1));
    song->events.push_back(note(100, false, 60, 0));
    song->events.push_back(note(100, false, 38, 9));
    song->events.push_back(note(100, false, 40, 1));
    // XG: bank select MSB 127 makes channel 3 a drum part.
    sysex(200, {0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00});
    song->events.push_back(message(210, 0xB2, 0, 127));
    song->events.push_back(note(220, true, 42, 2));
    song->events.push_back(note(220, true, 62, 3));
    song->events.push_back(note(300, false, 42, 2));
    song->events.push_back(note(300, false, 62, 3));
    song->info.lengthNs = 400'000'000;
    return song;
}

TEST(SequencerTranspose, MovesEveryNoteButTheDrumParts)
{
    const struct {
        const char* label;
        int channel;
        int key;   // as the song has it
        int sent;  // as it goes out at +12
    } cases[] = {
        {"a melodic channel", 0, 60, 72},
        {"channel 10", 9, 38, 38},
        {"a GS rhythm part", 1, 40, 40},
        {"an XG drum bank", 2, 42, 42},
        {"a melodic channel after the XG reset", 3, 62, 74},
    };
    RecordingSynth synth;
    Sequencer sequencer(synth, &synth, rate);
    sequencer.setSong(songOnDrumsAndKeys());
    sequencer.setTranspose(midi::hand::Transpose::nearest(12));
    sequencer.play();
    run(sequencer, rate);
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        std::vector<int> keys;
        for (const auto& sent : synth.sent)
            if (isNote(sent.event.status) && channelOf(sent.event.status) == row.channel)
                keys.push_back(sent.event.data1);
        EXPECT_EQ(keys, (std::vector<int>{row.sent, row.sent})) << "the note-on and its note-off";
    }
    EXPECT_TRUE(synth.sounding.empty());
}

TEST(SequencerTranspose, NotesMovedOffTheKeyboardAreLeftOutWithTheirNoteOffs)
{
    RecordingSynth synth;
    Sequencer sequencer(synth, &synth, rate);
    sequencer.setSong(makeSong({note(0, true, 120), note(0, true, 100), note(100, false, 120), note(100, false, 100)}, 200));
    sequencer.setTranspose(midi::hand::Transpose::nearest(12));
    sequencer.play();
    run(sequencer, rate / 2);
    std::vector<int> keys;
    for (const auto& sent : synth.sent)
        keys.push_back(sent.event.data1);
    EXPECT_EQ(keys, (std::vector<int>{112, 112}));
}

TEST(SequencerTranspose, AChangeEndsTheSoundingNotesOnTheKeysTheyWentOutOn)
{
    RecordingSynth synth;
    Sequencer sequencer(synth, &synth, rate);
    // A held C on channel 1 and a held drum on channel 10; then a new C after the change.
    sequencer.setSong(makeSong({note(0, true, 60), note(0, true, 38, 9), note(500, false, 60), note(600, true, 60),
                                note(700, false, 60), note(800, false, 38, 9)},
                               1000));
    sequencer.setTranspose(midi::hand::Transpose::nearest(2));
    sequencer.play();
    run(sequencer, 4410);
    ASSERT_EQ(synth.sounding, (std::set<std::pair<int, int>>{{0, 62}, {9, 38}}));
    const auto before = synth.sent.size();
    sequencer.setTranspose(midi::hand::Transpose::nearest(-3));
    run(sequencer, 1);
    EXPECT_EQ(synth.sounding, (std::set<std::pair<int, int>>{{9, 38}})) << "the drum rings on";
    const auto offs = sentOfKind(synth, 0x80, before);
    ASSERT_EQ(offs.size(), 1u);
    EXPECT_EQ(offs[0].event.data1, 62);
    // The next C goes out at the new key, and its note-off follows it.
    run(sequencer, rate);
    EXPECT_TRUE(synth.sounding.empty()) << "nothing hangs";
    const auto ons = sentOfKind(synth, 0x90, before);
    ASSERT_EQ(ons.size(), 1u);
    EXPECT_EQ(ons[0].event.data1, 57);
}

TEST(SequencerChannels, MuteAndSoloEndTheirNotesAtOnceAndLetTheOtherMessagesThrough)
{
    RecordingSynth synth;
    Sequencer sequencer(synth, &synth, rate);
    // Channels 1 and 2 each strike a note every 100 ms; channel 1 changes its program at 250 ms.
    std::vector<Event> events;
    for (int i = 0; i < 10; ++i) {
        events.push_back(note(i * 100, true, 60, 0));
        events.push_back(note(i * 100, true, 64, 1));
        if (i == 2)
            events.push_back(message(250, 0xC0, 7));
        events.push_back(note(i * 100 + 90, false, 60, 0));
        events.push_back(note(i * 100 + 90, false, 64, 1));
    }
    sequencer.setSong(makeSong(events, 1000));
    sequencer.play();
    run(sequencer, 441);
    ASSERT_EQ(synth.sounding.size(), 2u);

    sequencer.setChannelMuted(0, true);
    run(sequencer, 1);
    EXPECT_EQ(synth.sounding, (std::set<std::pair<int, int>>{{1, 64}})) << "the muted note ended at once";
    auto before = synth.sent.size();
    run(sequencer, 4410 * 3);  // to 300 ms
    for (const auto& sent : sentOfKind(synth, 0x90, before))
        EXPECT_NE(channelOf(sent.event.status), 0) << "no new note on the muted channel";
    EXPECT_EQ(sentOfKind(synth, 0xC0, before).size(), 1u) << "its program still changes";

    // Solo of channel 1, still muted: channel 2 falls silent too; unmuted, channel 1 plays.
    sequencer.setChannelSolo(0, true);
    run(sequencer, 4410);
    EXPECT_TRUE(synth.sounding.empty());
    sequencer.setChannelMuted(0, false);
    before = synth.sent.size();
    run(sequencer, 4410 * 2);
    std::set<int> playing;
    for (const auto& sent : sentOfKind(synth, 0x90, before))
        playing.insert(channelOf(sent.event.status));
    EXPECT_EQ(playing, (std::set<int>{0}));
    sequencer.setChannelSolo(0, false);
    run(sequencer, 4410 * 2);
    EXPECT_EQ(synth.sounding.size(), 2u) << "both play again";
}

TEST(SequencerChannels, PublishesWhatEachChannelPlaysAndHowLoud)
{
    RecordingSynth synth;
    Sequencer sequencer(synth, &synth, rate);
    sequencer.setSong(songOnDrumsAndKeys());
    EXPECT_TRUE(sequencer.channelProgram(9).drums);
    EXPECT_FALSE(sequencer.channelProgram(1).drums);
    sequencer.play();
    run(sequencer, 441 + 1);  // past the notes at 10 ms
    EXPECT_TRUE(sequencer.channelProgram(1).drums) << "the GS rhythm part";
    EXPECT_NEAR(sequencer.channelLevel(0), 100.0 / 127, 0.02);
    EXPECT_EQ(sequencer.channelLevel(5), 0.0f) << "a channel that played nothing";
    run(sequencer, 441 * 8);  // at 90 ms: the note is still held
    EXPECT_NEAR(sequencer.channelLevel(0), 100.0 / 127, 0.02) << "a held note keeps its meter up";
    run(sequencer, 441 * 20);  // at 290 ms, 190 ms after the note-off
    const double falling = 100.0 / 127 * (1 - 0.19 / Sequencer::levelFallSeconds);
    EXPECT_NEAR(sequencer.channelLevel(0), falling, 0.03) << "falling back since the note ended";
    run(sequencer, 441 * 20);
    EXPECT_EQ(sequencer.channelLevel(0), 0.0f) << "the song has ended";
    sequencer.stop();

    sequencer.setSong(smallSong());
    sequencer.play();
    run(sequencer, 10);
    EXPECT_EQ(sequencer.channelProgram(0).program, 5);
    EXPECT_FALSE(sequencer.channelProgram(1).drums) << "a new song starts from the reset";
}

// The channel volumes (controller 7) the synth got after `from`, by channel.
std::map<int, std::vector<int>> channelVolumes(const RecordingSynth& synth, std::size_t from)
{
    std::map<int, std::vector<int>> volumes;
    for (const auto& sent : sentOfKind(synth, 0xB0, from))
        if (sent.event.data1 == 7)
            volumes[channelOf(sent.event.status)].push_back(sent.event.data2);
    return volumes;
}

TEST(SequencerPortVolume, ScalesTheChannelVolumesAndBringsBackTheSongsOwn)
{
    RecordingSynth port;
    Sequencer sequencer(port, nullptr, rate);  // no renderer: a MIDI port
    sequencer.setSong(smallSong());             // sets channel 1's volume to 90 at 100 ms
    sequencer.setVolume(midi::hand::Volume::nearestLevel(0.5));
    sequencer.play();
    run(sequencer, 4410 * 3);
    auto volumes = channelVolumes(port, 0);
    EXPECT_EQ(volumes[0], (std::vector<int>{50, 45})) << "the power-on 100 at the start, then the song's 90";
    EXPECT_EQ(volumes[3], (std::vector<int>{50}));

    auto before = port.sent.size();
    sequencer.setVolume(midi::hand::Volume::nearestLevel(1));
    run(sequencer, 1);
    volumes = channelVolumes(port, before);
    EXPECT_EQ(volumes[0], (std::vector<int>{90})) << "the song's own value again";
    EXPECT_EQ(volumes[15], (std::vector<int>{100}));
    EXPECT_EQ(volumes.size(), 16u);

    before = port.sent.size();
    sequencer.setVolume(midi::hand::Volume::nearestLevel(0.2));
    run(sequencer, 1);
    EXPECT_EQ(channelVolumes(port, before)[0], (std::vector<int>{18}));

    // With a renderer, the renderer's own level does it: the song's values go as they are.
    RecordingSynth synth;
    Sequencer withSound(synth, &synth, rate);
    withSound.setSong(smallSong());
    withSound.setVolume(midi::hand::Volume::nearestLevel(0.5));
    withSound.play();
    run(withSound, 4410 * 3);
    EXPECT_EQ(channelVolumes(synth, 0), (std::map<int, std::vector<int>>{{0, {90}}}));
}

// The same sequencer through FluidSynth with a small General MIDI SoundFont.
class SequencerWithFluidSynth : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string soundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";
        if (!std::filesystem::exists(soundFont))
            GTEST_SKIP() << "needs the package timgm6mb-soundfont";
        synth = std::make_unique<Synth>(soundFont);
        sequencer = std::make_unique<Sequencer>(*synth, synth.get(), rate);
    }
    std::unique_ptr<Synth> synth;
    std::unique_ptr<Sequencer> sequencer;
};

TEST_F(SequencerWithFluidSynth, NoVoiceIsActiveOneBufferAfterStopOrPause)
{
    const auto song = readMidiFile(pianoFile("TheEntertainer.mid"));
    synth->pinPresets(synth->presetsFor(song));
    sequencer->setSong(std::make_unique<Song>(song));
    for (const bool pausing : {false, true}) {
        sequencer->play(0);
        for (int i = 0; i < 100; ++i)
            run(*sequencer, 1024);
        ASSERT_GT(synth->activeVoices(), 0);
        pausing ? sequencer->pause() : sequencer->stop();
        run(*sequencer, 1024);
        EXPECT_EQ(synth->activeVoices(), 0) << (pausing ? "pause" : "stop");
    }
}

TEST_F(SequencerWithFluidSynth, ANoteSoundsWithinOneSynthBlockOfItsFrame)
{
    // The frame where a note first sounds, after silence; the sample's own slow start is
    // measured with a note at frame 0, where FluidSynth's 64-frame blocks begin.
    auto firstSound = [&](std::int64_t timeMs) {
        SetUp();
        sequencer->setSong(makeSong({note(timeMs, true, 60), note(timeMs + 100, false, 60)}, timeMs + 200));
        sequencer->play();
        for (std::int64_t frame = 0; frame < 2 * rate; frame += 1000) {
            run(*sequencer, 1000);
            for (int i = 0; i < 1000; ++i)
                if (std::abs(left[i]) > 1e-4f || std::abs(right[i]) > 1e-4f)
                    return frame + i;
        }
        return std::int64_t{-1};
    };
    const auto attack = firstSound(0);
    ASSERT_GE(attack, 0);
    for (const std::int64_t timeMs : {1, 333, 777}) {
        const auto late = firstSound(timeMs) - sequencer->framesOf(timeMs * 1'000'000) - attack;
        EXPECT_GE(late, 0) << timeMs;
        EXPECT_LT(late, 64) << timeMs;
    }
}

// The left channel of what the sequencer renders over frames.
std::vector<float> leftOf(Sequencer& sequencer, int frames)
{
    std::vector<float> out;
    while (static_cast<int>(out.size()) < frames) {
        const int now = std::min(frames - static_cast<int>(out.size()), 1024);
        run(sequencer, now);
        out.insert(out.end(), left.begin(), left.begin() + now);
    }
    return out;
}

// The strongest frequency from 100 Hz to 2 kHz, in steps of 1 Hz, between two seconds.
double strongestHz(const std::vector<float>& samples, double fromSecond, double toSecond)
{
    double best = 0, bestPower = -1;
    for (double hz = 100; hz <= 2000; hz += 1) {
        double re = 0, im = 0;
        const double step = 2 * M_PI * hz / rate;
        for (auto i = static_cast<std::size_t>(fromSecond * rate); i < static_cast<std::size_t>(toSecond * rate); ++i) {
            re += samples[i] * std::cos(step * static_cast<double>(i));
            im += samples[i] * std::sin(step * static_cast<double>(i));
        }
        if (re * re + im * im > bestPower) {
            bestPower = re * re + im * im;
            best = hz;
        }
    }
    return best;
}

double rmsBetween(const std::vector<float>& samples, double fromSecond, double toSecond)
{
    double power = 0;
    const auto first = static_cast<std::size_t>(fromSecond * rate), last = static_cast<std::size_t>(toSecond * rate);
    for (std::size_t i = first; i < last; ++i)
        power += double{samples[i]} * samples[i];
    return std::sqrt(power / static_cast<double>(last - first));
}

// A song that sends the SysEx bodies (without F0) at its start, then plays A4 on the square
// lead from noteMs for a second.
std::unique_ptr<Song> squareA4After(const std::vector<std::vector<std::uint8_t>>& messages, std::int64_t noteMs)
{
    auto song = makeSong({}, noteMs + 1200);
    for (const auto& body : messages) {
        song->events.push_back({0, static_cast<std::uint32_t>(song->sysexData.size()),
                                static_cast<std::uint32_t>(body.size()), 0xF0, 0, 0});
        song->sysexData.insert(song->sysexData.end(), body.begin(), body.end());
    }
    song->events.push_back(message(0, 0xC0, 80));
    song->events.push_back(note(noteMs, true, 69));
    song->events.push_back(note(noteMs + 1000, false, 69));
    return song;
}

const std::vector<std::uint8_t> coarseDownAnOctave{0x7F, 0x7F, 0x04, 0x04, 0x00, 0x34, 0xF7};
const std::vector<std::uint8_t> masterVolumeHalf{0x7F, 0x7F, 0x04, 0x01, 0x00, 0x40, 0xF7};

TEST_F(SequencerWithFluidSynth, TheMasterTuningHoldsAfterASeekPastItAndStopPutsItBack)
{
    auto song = squareA4After({coarseDownAnOctave}, 2000);
    synth->pinPresets(synth->presetsFor(*song));
    sequencer->setSong(std::move(song));
    // From 1 s: the chase sends the tuning again, and the note a second later sounds an
    // octave down.
    sequencer->play(sequencer->framesOf(1'000'000'000));
    const std::vector<float> chased = leftOf(*sequencer, rate * 17 / 10);
    EXPECT_NEAR(strongestHz(chased, 1.2, 1.7), 220, 3);

    sequencer->stop();
    EXPECT_EQ(synth->master(), MasterSettings{});
    synth->send(message(0, 0xC0, 80), {}, 0);
    synth->send(note(0, true, 69), {}, 0);
    EXPECT_NEAR(strongestHz(leftOf(*sequencer, rate * 7 / 10), 0.2, 0.7), 440, 5);
}

TEST_F(SequencerWithFluidSynth, TheMasterVolumeAndTheListenersMultiply)
{
    const auto level = [&](std::unique_ptr<Song> song, double volume) {
        sequencer->stop();
        sequencer->setVolume(hand::Volume::nearestLevel(volume));
        synth->setVolume(hand::Volume::nearestLevel(volume));
        synth->pinPresets(synth->presetsFor(*song));
        sequencer->setSong(std::move(song));
        sequencer->play(0);
        return rmsBetween(leftOf(*sequencer, rate * 7 / 10), 0.2, 0.7);
    };
    const double plain = level(squareA4After({}, 0), 1);
    ASSERT_GT(plain, 0.01);
    // Half the amplitude from the song, a quarter from the listener's half (its square).
    EXPECT_NEAR(20 * std::log10(level(squareA4After({masterVolumeHalf}, 0), 0.5) / plain), -18.06, 0.3);
}

TEST(Synth, FindsTheChosenSoundFontOrSaysWhatToInstall)
{
    EXPECT_EQ(findSoundFont("/usr/share/sounds/sf2/TimGM6mb.sf2"), "/usr/share/sounds/sf2/TimGM6mb.sf2");
    try {
        findSoundFont("/nonexistent/x.sf2");
        FAIL();
    } catch (const SynthError& error) {
        EXPECT_STREQ(error.what(), "Cannot find the SoundFont /nonexistent/x.sf2");
    }
    EXPECT_EQ(findSoundFont("", {"/nonexistent/a.sf2", "/usr/share/sounds/sf2/TimGM6mb.sf2"}),
              "/usr/share/sounds/sf2/TimGM6mb.sf2");
    try {
        findSoundFont("", {"/nonexistent/a.sf2"});
        FAIL();
    } catch (const SynthError& error) {
        EXPECT_NE(std::string(error.what()).find("install the package fluid-soundfont-gm"),
                  std::string::npos);
    }
    EXPECT_THROW(Synth("/etc/hostname"), SynthError);
}

} // namespace
} // namespace midi
