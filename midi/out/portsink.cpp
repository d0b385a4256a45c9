/*
 * Turns sequencer events into raw MIDI bytes and places them in the block's buffer, or keeps them
 * in one of two byte queues until they may go. beginBlock() opens the buffer and empties the
 * song's queue first; messages sent inside the block follow, and endBlock() writes the player's
 * own that are still due before it moves the running frame count on. Both paths end in writeNow(),
 * which keeps the times within a block from going back. The queues, the frame count and the table
 * of sounding notes are shared without a lock, so calls must not overlap.
 */
#include "midi/out/portsink.h"

#include "midi/base/midibytes.h"

#include <algorithm>
#include <cstring>

namespace midi {

PortSink::PortSink(StartReset startReset) : m_startReset(startReset) {}

bool PortSink::Queue::push(std::int64_t notBefore, std::span<const std::uint8_t> head,
                           std::span<const std::uint8_t> body) noexcept
{
    // Waiting bytes move to the front only when the tail is too short, so most pushes copy just
    // their own record. The move ends the validity of a span that front() gave out earlier.
    const std::size_t size = head.size() + body.size();
    const std::size_t record = headerBytes + size;
    if (m_bytes.size() - m_end < record && m_start > 0) {
        std::memmove(m_bytes.data(), m_bytes.data() + m_start, m_end - m_start);
        m_end -= m_start;
        m_start = 0;
    }
    if (m_bytes.size() - m_end < record)
        return false;
    const auto length = static_cast<std::uint32_t>(size);
    std::uint8_t* at = m_bytes.data() + m_end;
    // Records follow each other without padding, so the header fields may be unaligned and are
    // copied bytewise.
    std::memcpy(at, &notBefore, 8);
    std::memcpy(at + 8, &length, 4);
    if (!head.empty())
        std::memcpy(at + headerBytes, head.data(), head.size());
    if (!body.empty())
        std::memcpy(at + headerBytes + head.size(), body.data(), body.size());
    m_end += record;
    return true;
}

// The queue must not be empty. The span points into the queue's own memory; pop() moves only the
// indices, so the bytes stand until the next push().
std::span<const std::uint8_t> PortSink::Queue::front(std::int64_t& notBefore) const noexcept
{
    std::uint32_t length = 0;
    std::memcpy(&notBefore, m_bytes.data() + m_start, 8);
    std::memcpy(&length, m_bytes.data() + m_start + 8, 4);
    return {m_bytes.data() + m_start + headerBytes, length};
}

void PortSink::Queue::pop() noexcept
{
    std::uint32_t length = 0;
    std::memcpy(&length, m_bytes.data() + m_start + 8, 4);
    m_start += headerBytes + length;
    // An emptied queue starts again at the front, which gives back the whole room without a move.
    if (m_start == m_end)
        m_start = m_end = 0;
}

void PortSink::send(const Event& event, std::span<const std::uint8_t> sysex, int frameOffset)
{
    message(event, sysex, frameOffset, false);
}

void PortSink::sendOwn(const Event& event, std::span<const std::uint8_t> sysex, int frameOffset)
{
    message(event, sysex, frameOffset, true);
}

void PortSink::message(const Event& event, std::span<const std::uint8_t> sysex, int frameOffset, bool own) noexcept
{
    const auto out = [&](std::span<const std::uint8_t> head, std::span<const std::uint8_t> body) {
        if (own)
            writeOwn(head, body, frameOffset);
        else
            write(head, body, frameOffset);
    };
    if (event.status == status::SysEx) {
        static constexpr std::uint8_t lead[] = {status::SysEx};
        out(lead, sysex);
        return;
    }
    if (event.status == status::SysExEnd) {
        out({}, sysex);  // escaped bytes go out as they stand
        return;
    }
    if (event.status < status::NoteOff)
        return;
    const std::uint8_t kind = kindOf(event.status);
    // The table is updated before the message is written, whether it then goes out, waits or is
    // dropped.
    auto& sounding = m_sounding[static_cast<std::size_t>(channelOf(event.status))];
    // The mask keeps the index below 128: set() throws beyond that, which would end the program in
    // a noexcept method.
    if (isNoteOn(event.status, event.data2))
        sounding.set(event.data1 & 0x7F);
    else if (isNote(event.status))
        sounding.reset(event.data1 & 0x7F);
    else if (kind == status::ControlChange && (event.data1 == cc::AllNotesOff || event.data1 == cc::AllSoundOff))
        sounding.reset();
    const std::uint8_t bytes[] = {event.status, event.data1, event.data2};
    const bool twoBytes = kind == status::ProgramChange || kind == status::ChannelPressure;
    out({}, std::span(bytes, twoBytes ? 2 : 3));
}

void PortSink::allNotesOff(int frameOffset, bool resetToo) noexcept
{
    for (int channel = 0; channel < channelCount; ++channel) {
        auto& sounding = m_sounding[static_cast<std::size_t>(channel)];
        for (std::uint8_t note = 0; sounding.any() && note < 128; ++note) {
            if (sounding.test(note)) {
                const std::uint8_t off[] = {withChannel(status::NoteOff, channel), note, 0};
                writeOwn({}, off, frameOffset);
                sounding.reset(note);
            }
        }
        const std::uint8_t control = withChannel(status::ControlChange, channel);
        // The pedals are lifted before All Notes Off, as a held pedal would keep the notes
        // sounding. releaseAll() stops after the first three messages, so that notes may fade;
        // silence() sends all five, 15 bytes or 4.8 ms of cable time a channel.
        const std::uint8_t up[] = {control, cc::Sustain,     0, control, cc::Sostenuto,           0,
                                   control, cc::AllNotesOff, 0, control, cc::AllSoundOff,         0,
                                   control, cc::ResetAllControllers, 0};
        for (std::size_t i = 0; i < (resetToo ? 5u : 3u); ++i)
            writeOwn({}, std::span(up + 3 * i, 3), frameOffset);
    }
}

void PortSink::silence(int frameOffset)
{
    allNotesOff(frameOffset, true);
}

void PortSink::releaseAll(int frameOffset)
{
    allNotesOff(frameOffset, false);
}

void PortSink::startOfSong(int frameOffset)
{
    const auto message = startResetMessage(m_startReset.load());
    if (!message.empty())
        writeOwn({}, message, frameOffset);
}

void PortSink::beginBlock(int frames) noexcept
{
    m_capacity = openBuffer();
    m_open = m_capacity > 0;
    m_blockFrames = frames;
    // Must be set before flushQueue(), since writeNow() subtracts it from each offset.
    m_late = std::clamp(m_lateFrames, 0, frames);
    m_lastTime = 0;
    if (m_open)
        flushQueue();
}

void PortSink::endBlock() noexcept
{
    if (m_open)
        flushOwn(m_blockFrames - 1);
    // Counts on even when no buffer was open, so that the player's own messages still fall due by
    // the clock.
    m_blockStart += m_blockFrames;
    m_blockFrames = 0;
    m_late = 0;
    m_open = false;
}

void PortSink::receiverChanged() noexcept
{
    m_songQueue.clear();
    m_ownQueue.clear();
    // Nothing is on the new receiver's cable yet, so its first message need not wait for the old
    // one's.
    m_cableFreeAt = m_blockStart;
    for (auto& channel : m_sounding)
        channel.reset();
}

void PortSink::write(std::span<const std::uint8_t> head, std::span<const std::uint8_t> body, int frameOffset) noexcept
{
    if (head.size() + body.size() == 0)
        return;
    if (m_open) {
        // The player's own messages due by this frame go first, so that the buffer stays in
        // the order of time.
        flushOwn(frameOffset);
        // While older song messages wait, a new one joins them even if it would fit, or it would
        // overtake them.
        if (m_songQueue.empty() && writeNow(head, body, frameOffset))
            return;
    }
    if (!m_songQueue.push(0, head, body))
        m_dropped.fetch_add(1, std::memory_order_relaxed);
}

void PortSink::writeOwn(std::span<const std::uint8_t> head, std::span<const std::uint8_t> body,
                        int frameOffset) noexcept
{
    if (head.size() + body.size() == 0)
        return;
    // Goes through the queue even when it could be written at once, so that order and pace are
    // decided in flushOwn() alone. The frame is stored as an absolute count and stays right in
    // later blocks.
    if (!m_ownQueue.push(m_blockStart + frameOffset, head, body))
        m_dropped.fetch_add(1, std::memory_order_relaxed);
    else if (m_open)
        flushOwn(frameOffset);
}

bool PortSink::writeNow(std::span<const std::uint8_t> head, std::span<const std::uint8_t> body,
                        int frameOffset) noexcept
{
    // The frames that went by before the buffer's all fall on its first frame.
    const auto time = static_cast<std::uint32_t>(
        std::clamp<std::int64_t>(frameOffset - m_late, m_lastTime, std::max(m_blockFrames - m_late - 1, 0)));
    // With 100 late frames and a buffer of 256, the block has 356: offset 40 goes to frame 0,
    // offset 150 to frame 50, and nothing goes beyond 255.
    if (!writeToBuffer(head, body, time))
        return false;
    m_lastTime = time;
    return true;
}

void PortSink::flushQueue() noexcept
{
    std::int64_t notBefore = 0;
    while (!m_songQueue.empty()) {
        const auto message = m_songQueue.front(notBefore);
        if (!writeNow({}, message, 0)) {
            // A message that would fit an empty buffer stays at the front and holds back those
            // behind it; a larger one must go, or it would block the queue for good.
            if (message.size() <= m_capacity)
                break;  // the next block
            m_dropped.fetch_add(1, std::memory_order_relaxed);  // larger than any buffer
        }
        m_songQueue.pop();
    }
}

// The player's own messages that are due by upToFrame of this block: each when the one
// before has had its time on the cable, and not before the frame it was sent at.
void PortSink::flushOwn(int upToFrame) noexcept
{
    while (!m_ownQueue.empty()) {
        std::int64_t notBefore = 0;
        const auto message = m_ownQueue.front(notBefore);
        const std::int64_t due = std::max(notBefore, m_cableFreeAt) - m_blockStart;
        if (due > upToFrame)
            return;
        // A message left from an earlier block can have a negative due time, and goes at the start
        // of this one.
        if (!writeNow({}, message, static_cast<int>(std::max<std::int64_t>(due, 0)))) {
            if (message.size() <= m_capacity)
                return;  // the buffer is full: the next block
            m_dropped.fetch_add(1, std::memory_order_relaxed);
            m_ownQueue.pop();
            continue;
        }
        // Counted from where the message really went, with the late frames added back, so that a
        // burst due in skipped time is still spaced out. At 48000 Hz three bytes take 46.08
        // frames, rounded up to 47.
        m_cableFreeAt = m_blockStart + m_late + m_lastTime + cableFrames(message.size(), m_sampleRate);
        m_ownQueue.pop();
    }
}

} // namespace midi
