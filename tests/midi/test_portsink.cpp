// What every MIDI port's sink does alike (PortSink), against a stand-in for a server's buffer
// that holds a given number of bytes a block and records what was written where.
#include "midi/base/midibytes.h"
#include "midi/out/portoutput.h"
#include "midi/out/portsink.h"
#include "midi/play/sequencer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace midi {
namespace {

constexpr int rate = 48000;
constexpr int blockFrames = 1024;

class BufferSink : public PortSink {
public:
    struct Written {
        int block;
        std::uint32_t frame;
        std::vector<std::uint8_t> bytes;
        std::uint32_t serverFrame = 0;  // serverFrame of the block, plus frame
    };

    using PortSink::PortSink;

    std::size_t roomBytes = 4096;  // what a block's buffer holds
    std::uint32_t serverFrame = 0;  // the server's frame clock at the buffer's first frame
    bool haveBuffer = true;
    std::vector<Written> written;

    // One block of the clock, with whatever the test sends inside it.
    template <typename Inside>
    void block(Inside inside)
    {
        beginBlock(blockFrames);
        inside();
        endBlock();
        ++m_block;
        serverFrame += blockFrames;
    }
    // A block that the server's clock reached `late` frames after the last one ended: the
    // sink is handed those frames first, as the port output does.
    template <typename Inside>
    void lateBlock(int late, Inside inside)
    {
        serverFrame += static_cast<std::uint32_t>(late);
        setCycle(this, late);
        beginBlock(late + blockFrames);
        inside();
        endBlock();
        setCycle(nullptr);
        ++m_block;
        serverFrame += blockFrames;
    }
    void emptyBlocks(int count)
    {
        for (int i = 0; i < count; ++i)
            block([] {});
    }
    std::vector<Written> notesOn() const
    {
        std::vector<Written> notes;
        for (const auto& w : written)
            if (w.bytes.size() == 3 && isNoteOn(w.bytes[0], w.bytes[2]))
                notes.push_back(w);
        return notes;
    }

protected:
    std::size_t openBuffer() noexcept override
    {
        m_used = 0;
        return haveBuffer ? roomBytes : 0;
    }
    bool writeToBuffer(std::span<const std::uint8_t> head, std::span<const std::uint8_t> body,
                       std::uint32_t frame) noexcept override
    {
        const std::size_t size = head.size() + body.size();
        if (m_used + size > roomBytes)
            return false;
        m_used += size;
        Written w{m_block, frame, {head.begin(), head.end()}, serverFrame + frame};
        w.bytes.insert(w.bytes.end(), body.begin(), body.end());
        written.push_back(std::move(w));
        return true;
    }

private:
    int m_block = 0;
    std::size_t m_used = 0;
};

Event note(std::uint8_t status, std::uint8_t key, std::uint8_t velocity)
{
    return {0, 0, 0, status, key, velocity};
}

TEST(PortSink, TheSongsMessagesGoAtTheirFramesAndWhatIsSentWithoutABlockGoesFirstInTheNext)
{
    BufferSink sink(StartReset::None);
    sink.setSampleRate(rate);
    sink.send(note(0xC0, 5, 0), {}, 0);  // a command applied with no clock
    sink.block([&] {
        sink.send(note(0x90, 60, 100), {}, 10);
        sink.send(note(0x80, 60, 0), {}, 500);
    });
    ASSERT_EQ(sink.written.size(), 3u);
    EXPECT_EQ(sink.written[0].bytes, (std::vector<std::uint8_t>{0xC0, 5}));
    EXPECT_EQ(sink.written[0].frame, 0u);
    EXPECT_EQ(sink.written[1].frame, 10u);
    EXPECT_EQ(sink.written[2].frame, 500u);
}

// A full buffer holds the rest back for the next block, in order; only a message larger than
// an empty buffer is given up, and counted.
TEST(PortSink, AFullBufferHoldsMessagesForTheNextBlockAndDropsOnlyWhatNeverFits)
{
    BufferSink sink(StartReset::None);
    sink.setSampleRate(rate);
    sink.roomBytes = 10;  // three note messages a block
    const std::vector<std::uint8_t> huge(64, 0x01);
    sink.block([&] {
        for (std::uint8_t key = 60; key < 65; ++key)
            sink.send(note(0x90, key, 100), {}, key);
        sink.send({0, 0, 0, status::SysEx, 0, 0}, huge, 70);
    });
    sink.block([] {});
    std::vector<int> keys;
    for (const auto& w : sink.written)
        keys.push_back(w.bytes[1]);
    EXPECT_EQ(keys, (std::vector<int>{60, 61, 62, 63, 64}));
    EXPECT_EQ(sink.written[3].block, 1);
    EXPECT_EQ(sink.dropped(), 1u);
}

// The player's own messages (here a silence of 16 channels) go one a cable's time after the
// other, and the ones a full buffer cannot take wait for the next block instead of being lost.
TEST(PortSink, OwnMessagesGoAtTheCablesPaceAndWaitForRoom)
{
    BufferSink sink(StartReset::None);
    sink.setSampleRate(rate);
    sink.block([&] { sink.send(note(0x90, 60, 100), {}, 0); });
    sink.roomBytes = 9;
    sink.block([&] { sink.silence(0); });
    sink.emptyBlocks(60);
    EXPECT_EQ(sink.dropped(), 0u);
    std::vector<BufferSink::Written> own(sink.written.begin() + 1, sink.written.end());
    // The note's own note-off, then five controllers on each of 16 channels.
    ASSERT_EQ(own.size(), 1u + 16 * 5);
    EXPECT_EQ(own[0].bytes, (std::vector<std::uint8_t>{0x80, 60, 0}));
    for (std::size_t i = 1; i < own.size(); ++i) {
        const std::int64_t at = std::int64_t{own[i].block} * blockFrames + own[i].frame;
        const std::int64_t before = std::int64_t{own[i - 1].block} * blockFrames + own[i - 1].frame;
        EXPECT_GE(at - before, PortSink::cableFrames(3, rate)) << "message " << i;
    }
    EXPECT_FALSE(sink.ownPending());
}

// What silence() and releaseAll() send, channel by channel.
struct EndCase {
    const char* label;
    bool silence;
    std::vector<std::uint8_t> controllers;  // on each channel, after the note-offs
};

class PortSinkEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(PortSinkEnd, EndsEverySoundingNoteWithItsOwnNoteOffFirst)
{
    const EndCase& c = GetParam();
    BufferSink sink(StartReset::None);
    sink.setSampleRate(rate);
    sink.block([&] {
        sink.send(note(0x93, 64, 90), {}, 0);
        sink.send(note(0x93, 67, 90), {}, 0);
        sink.send(note(0x93, 67, 0), {}, 1);  // velocity 0: already off
    });
    sink.written.clear();
    sink.block([&] {
        if (c.silence)
            sink.silence(0);
        else
            sink.releaseAll(0);
    });
    sink.emptyBlocks(60);
    std::vector<std::vector<std::uint8_t>> expected;
    for (int channel = 0; channel < channelCount; ++channel) {
        if (channel == 3)
            expected.push_back({0x83, 64, 0});
        for (std::uint8_t controller : c.controllers)
            expected.push_back({withChannel(status::ControlChange, channel), controller, 0});
    }
    std::vector<std::vector<std::uint8_t>> got;
    for (const auto& w : sink.written)
        got.push_back(w.bytes);
    EXPECT_EQ(got, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PortSinkEnd,
    ::testing::Values(EndCase{"Silence", true,
                              {cc::Sustain, cc::Sostenuto, cc::AllNotesOff, cc::AllSoundOff, cc::ResetAllControllers}},
                      EndCase{"ReleaseAll", false, {cc::Sustain, cc::Sostenuto, cc::AllNotesOff}}),
    [](const auto& info) { return std::string(info.param.label); });

// A new receiver knows nothing of what the old one was sent: nothing waits for it and no
// note of the old one is ended on it.
TEST(PortSink, ANewReceiverGetsNothingMeantForTheOldOne)
{
    BufferSink sink(StartReset::GM);
    sink.setSampleRate(rate);
    sink.block([&] { sink.send(note(0x90, 60, 100), {}, 0); });
    sink.haveBuffer = false;
    sink.block([&] {
        sink.startOfSong(0);
        sink.send(note(0x90, 62, 100), {}, 0);
    });
    sink.receiverChanged();
    sink.haveBuffer = true;
    sink.written.clear();
    sink.block([&] { sink.silence(0); });
    sink.emptyBlocks(60);
    for (const auto& w : sink.written)
        EXPECT_NE(kindOf(w.bytes[0]), status::NoteOff) << "a note-off for a note the new receiver never got";
    EXPECT_EQ(sink.written.size(), 16u * 5);
}

TEST(PortSink, TheStartResetIsTheOneChosenLast)
{
    BufferSink sink(StartReset::GM);
    sink.setSampleRate(rate);
    sink.setStartReset(StartReset::XG);
    sink.block([&] { sink.startOfSong(0); });
    const auto xg = startResetMessage(StartReset::XG);
    ASSERT_EQ(sink.written.size(), 1u);
    EXPECT_EQ(sink.written[0].bytes, std::vector<std::uint8_t>(xg.begin(), xg.end()));
}

// A block the server's clock reached late (it skipped our callbacks before it): the player's
// own messages that fell due meanwhile start at the buffer's first frame and keep the
// cable's pace from there, instead of bunching up on that frame.
TEST(PortSink, OwnMessagesOfFramesThatWentByKeepTheCablesPaceFromTheBuffersStart)
{
    BufferSink sink(StartReset::None);
    sink.setSampleRate(rate);
    sink.block([&] { sink.send(note(0x90, 60, 100), {}, 0); });
    sink.written.clear();
    constexpr int late = 4 * blockFrames;
    sink.lateBlock(late, [&] {
        sink.silence(100);  // inside the frames that went by
        sink.send(note(0x90, 62, 100), {}, late + 500);  // the song's, at its own frame
    });
    sink.emptyBlocks(60);
    ASSERT_EQ(sink.written.size(), 1u + 1 + 16 * 5);
    EXPECT_EQ(sink.written[0].bytes, (std::vector<std::uint8_t>{0x80, 60, 0}));
    constexpr std::int64_t bufferStart = blockFrames + late;  // on the server's clock
    EXPECT_EQ(sink.written[0].serverFrame, bufferStart) << "what fell due meanwhile opens the buffer";
    std::int64_t before = -1;
    for (const auto& w : sink.written) {
        const std::int64_t at = w.serverFrame;
        if (isNoteOn(w.bytes[0], w.bytes[2])) {
            EXPECT_EQ(at, bufferStart + 500) << "the song's message keeps its frame";
            continue;
        }
        if (before >= 0) {
            EXPECT_GE(at - before, PortSink::cableFrames(3, rate));
        }
        before = at;
    }
}

// A port output whose server is the test: it hands each block the server's frame clock.
class ClockedPort : public PortOutput {
public:
    ClockedPort(Sequencer& sequencer, std::unique_ptr<BufferSink> sink)
        : PortOutput("test-port", sequencer, {}, std::move(sink))
    {
        start();
    }
    BufferSink& buffer() { return static_cast<BufferSink&>(sink()); }
    void block(std::uint32_t frameTime)
    {
        buffer().serverFrame = frameTime;
        playBlock(&buffer(), blockFrames, frameTime);
    }
    std::string portName() const override { return "test:midi_out"; }
    int sampleRate() const override { return rate; }

protected:
    PortTargetState lookAtTarget(bool&) override { return PortTargetState::None; }
    bool connectToTarget() override { return false; }
};

// The song follows the server's frame clock, not the count of callbacks it got: when the
// server skipped some (an xrun), the notes that fell due meanwhile open the next block, in
// order, and every note after keeps its frame; nothing drifts. A clock that jumps further
// than a second is a new clock: the song goes on from where it stood. The clock starts just
// before it wraps, and wraps during the song.
TEST(PortOutputClock, TheSongKeepsTheServersFramesWhenCallbacksAreSkipped)
{
    struct Case {
        const char* name;
        std::uint32_t gap;  // frames of the server's clock that pass without a callback
        bool catchesUp;
    };
    const Case cases[] = {
        {"no callback skipped", 0, true},
        {"five periods skipped", 5 * blockFrames, true},
        {"a period and a bit skipped", blockFrames + 300, true},
        {"a jump of two seconds", 2 * rate, false},
    };
    constexpr std::uint32_t origin = 0xFFFFFFFFu - 60 * blockFrames;
    constexpr int gapAfterBlock = 55;  // the gap spans the clock's wrap
    constexpr int noteCount = 40;
    constexpr std::int64_t noteFrames = rate / 20;  // a note-on every 50 ms
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto song = std::make_unique<Song>();
        for (int i = 0; i < noteCount; ++i) {
            const auto key = static_cast<std::uint8_t>(40 + i);
            song->events.push_back({i * 50'000'000LL, 0, 0, 0x90, key, 100});
            song->events.push_back({i * 50'000'000LL + 25'000'000, 0, 0, 0x80, key, 0});
        }
        song->info.lengthNs = noteCount * 50'000'000LL;
        auto owned = std::make_unique<BufferSink>(StartReset::None);
        BufferSink& sink = *owned;
        sink.setSampleRate(rate);
        Sequencer sequencer(sink, nullptr, rate);
        ClockedPort port(sequencer, std::move(owned));
        sequencer.setSong(std::move(song));
        ASSERT_TRUE(sequencer.play());

        std::uint32_t frameTime = origin;
        for (int block = 0; block < 120; ++block) {
            port.block(frameTime);
            frameTime += blockFrames;
            if (block == gapAfterBlock)
                frameTime += c.gap;
        }

        // On the server's clock from the origin: where the gap starts, and the first note
        // (the song starts once the silence before it has gone out).
        constexpr std::int64_t gapStart = std::int64_t{gapAfterBlock + 1} * blockFrames;
        const auto notes = sink.notesOn();
        ASSERT_EQ(notes.size(), std::size_t{noteCount}) << "nothing lost";
        const std::int64_t first = static_cast<std::uint32_t>(notes[0].serverFrame - origin);
        ASSERT_LT(first + 2 * noteFrames, gapStart);
        for (int i = 0; i < noteCount; ++i) {
            const std::int64_t ideal = first + i * noteFrames;
            std::int64_t expected = ideal;
            if (ideal >= gapStart && !c.catchesUp)
                expected += c.gap;
            else if (ideal >= gapStart && ideal < gapStart + c.gap)
                expected = gapStart + c.gap;  // the first frame of the block after the gap
            EXPECT_EQ(notes[static_cast<std::size_t>(i)].bytes[1], 40 + i) << "in order";
            EXPECT_EQ(static_cast<std::uint32_t>(notes[static_cast<std::size_t>(i)].serverFrame - origin), expected)
                << "note " << i;
        }
    }
}

} // namespace
} // namespace midi
