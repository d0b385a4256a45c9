#pragma once

#include "midi/synth/eventsink.h"
#include "midi/base/midireset.h"

#include <array>
#include <atomic>
#include <bitset>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace midi {

// The song as MIDI bytes for a port of a MIDI server (JACK, PipeWire): what every such sink
// does alike, leaving to each server's own only the writing of one message into the block's
// buffer (the cycle its port output hands it around each block: see setCycle()).
//
// Inside a block each of the song's messages is written at its frame; what does not fit in
// the block's buffer, or is sent while no block is open (a command applied with no clock),
// waits in a queue of its own and goes out first in the next block, in order. What the
// player sends of its own accord (the chase, the reset at the start, the note-offs and
// controllers of silence() and releaseAll()) would reach a hardware synthesiser faster than
// its MIDI cable carries it, and a burst of hundreds of messages is dropped in part by many
// receivers: these go through a second queue, paced as a MIDI cable would carry them (31250
// baud, ten bits a byte: 320 microseconds a byte), in their order, between the song's
// messages, which keep their frames. Notes still sounding are remembered, so that silence()
// can end each of them with its own note-off before the All Notes Off: receivers that ignore
// channel mode messages are left with no hanging note either.
// Threads: used by whoever holds the sequencer's song (see EventSink), never two at once;
// the start reset may be set from any thread.
class PortSink : public EventSink {
public:
    explicit PortSink(StartReset startReset = StartReset::GM);

    // Set by the port output around the sequencer's processing of one block: what the
    // server gave it to write this block's messages into (JACK's port buffer, PipeWire's
    // builder of the block's sequence), or null outside a block. Only on the clock's thread.
    // lateFrames: frames of the server's clock that went by without a block of ours (the
    // server skipped our callbacks). The block the sequencer processes then covers those
    // frames first and then the buffer's: what fell due in them goes out at the buffer's
    // first frame, in order, and the rest at its own frame, so that the song keeps the
    // server's time.
    void setCycle(void* cycle, int lateFrames = 0) noexcept
    {
        m_cycle = cycle;
        m_lateFrames = cycle ? lateFrames : 0;
    }

    void setStartReset(StartReset reset) { m_startReset.store(reset); }
    StartReset startReset() const { return m_startReset.load(); }

    void send(const Event& event, std::span<const std::uint8_t> sysex, int frameOffset) override;
    void sendOwn(const Event& event, std::span<const std::uint8_t> sysex, int frameOffset) override;
    void silence(int frameOffset) override;
    void releaseAll(int frameOffset) override;
    void startOfSong(int frameOffset) override;
    bool ownPending() const noexcept override { return !m_ownQueue.empty(); }
    void beginBlock(int frames) noexcept override;
    void endBlock() noexcept override;
    // Forgets what waits and what sounds: a new server, a new port.
    void receiverChanged() noexcept override;

    // The frames a second of the blocks, for the pace of the player's own messages. Set while
    // no clock runs.
    void setSampleRate(int rate) noexcept { m_sampleRate = rate; }
    int sampleRate() const noexcept { return m_sampleRate; }

    // Messages that could not be sent at all (a SysEx larger than any buffer, or a queue
    // overflow while no clock ran). Any thread.
    std::uint64_t dropped() const { return m_dropped.load(); }

    // Room for messages waiting for the next block, in each queue.
    static constexpr std::size_t queueBytes = 256 * 1024;
    // A MIDI cable's rate: 31250 baud, a byte in ten bits (start, eight data bits, stop).
    static constexpr int cableBytesPerSecond = 3125;
    // The frames a message of `bytes` bytes takes on the cable at `rate`, rounded up.
    static constexpr std::int64_t cableFrames(std::size_t bytes, int rate)
    {
        return (static_cast<std::int64_t>(bytes) * rate + cableBytesPerSecond - 1) / cableBytesPerSecond;
    }

protected:
    // Copies a message, its head and then its body, into room the server's buffer reserved.
    static void copyMessage(std::uint8_t* to, std::span<const std::uint8_t> head,
                            std::span<const std::uint8_t> body) noexcept
    {
        if (!head.empty())
            std::memcpy(to, head.data(), head.size());
        if (!body.empty())
            std::memcpy(to + head.size(), body.data(), body.size());
    }
    // The block's cycle (setCycle()), which only the server's own sink knows how to write to.
    void* cycle() const noexcept { return m_cycle; }
    // What each server's sink does on the clock's thread, never allocating or waiting.
    // Looks at the block's cycle, if the clock has one for us this block; returns the largest
    // message its empty buffer takes (0: no buffer, the block's messages wait).
    virtual std::size_t openBuffer() noexcept = 0;
    // Writes one message (head then body) at `frame` of the block, which never goes back
    // within a block. false: the buffer has no room left for it.
    virtual bool writeToBuffer(std::span<const std::uint8_t> head, std::span<const std::uint8_t> body,
                               std::uint32_t frame) noexcept = 0;

private:
    // Messages in order, each with the frame (counted over every block) before which it may
    // not go: a record is an 8-byte frame, a 4-byte length and the message, in a buffer
    // allocated once.
    class Queue {
    public:
        explicit Queue(std::size_t bytes) : m_bytes(bytes) {}
        bool empty() const noexcept { return m_start == m_end; }
        bool push(std::int64_t notBefore, std::span<const std::uint8_t> head,
                  std::span<const std::uint8_t> body) noexcept;
        std::span<const std::uint8_t> front(std::int64_t& notBefore) const noexcept;
        void pop() noexcept;
        void clear() noexcept { m_start = m_end = 0; }

    private:
        static constexpr std::size_t headerBytes = 12;
        std::vector<std::uint8_t> m_bytes;
        std::size_t m_start = 0;
        std::size_t m_end = 0;
    };

    void message(const Event& event, std::span<const std::uint8_t> sysex, int frameOffset, bool own) noexcept;
    void write(std::span<const std::uint8_t> head, std::span<const std::uint8_t> body, int frameOffset) noexcept;
    void writeOwn(std::span<const std::uint8_t> head, std::span<const std::uint8_t> body, int frameOffset) noexcept;
    bool writeNow(std::span<const std::uint8_t> head, std::span<const std::uint8_t> body, int frameOffset) noexcept;
    void flushQueue() noexcept;
    void flushOwn(int upToFrame) noexcept;
    void allNotesOff(int frameOffset, bool resetToo) noexcept;

    std::atomic<StartReset> m_startReset;
    void* m_cycle = nullptr;
    int m_sampleRate = 48000;
    bool m_open = false;         // a block with a buffer is open
    std::size_t m_capacity = 0;  // the largest message this block's empty buffer takes
    int m_blockFrames = 0;       // the block's frames, the late ones included
    int m_lateFrames = 0;        // frames of the next block that come before its buffer
    int m_late = 0;              // those of the open block
    std::uint32_t m_lastTime = 0;    // the buffer's frame of the last message written
    std::int64_t m_blockStart = 0;   // frames of every block before this one (or the next)
    std::int64_t m_cableFreeAt = 0;  // the frame at which the cable has carried the last own message
    Queue m_songQueue{queueBytes};   // the song's messages, as soon as a buffer has room
    Queue m_ownQueue{queueBytes};    // the player's own, at the cable's pace
    std::array<std::bitset<128>, 16> m_sounding{};
    std::atomic<std::uint64_t> m_dropped{0};
};

} // namespace midi
