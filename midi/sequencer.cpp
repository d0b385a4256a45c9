#include "midi/sequencer.h"

#include <algorithm>

namespace midi {

namespace {

constexpr std::int64_t nsPerSecond = 1'000'000'000;

bool isNote(const Event& event)
{
    const int kind = event.status & 0xF0;
    return kind == 0x80 || kind == 0x90;
}

} // namespace

Sequencer::Sequencer(SynthPort& synth, int sampleRate) : m_synth(synth), m_sampleRate(sampleRate) {}

Sequencer::~Sequencer() = default;

std::int64_t Sequencer::framesOf(std::int64_t timeNs) const
{
    // Split so that hours of song time cannot overflow 64 bits.
    return timeNs / nsPerSecond * m_sampleRate + timeNs % nsPerSecond * m_sampleRate / nsPerSecond;
}

std::int64_t Sequencer::msOf(std::int64_t frames) const
{
    return frames / m_sampleRate * 1000 + frames % m_sampleRate * 1000 / m_sampleRate;
}

std::unique_ptr<const Song> Sequencer::setSong(std::unique_ptr<const Song> song)
{
    std::lock_guard lock(m_lock);
    silenceLocked();
    m_song.swap(song);
    m_nextEvent = 0;
    m_frames = 0;
    m_lengthFrames.store(m_song ? framesOf(std::max<std::int64_t>(m_song->info.lengthNs, 0)) : 0);
    m_publishedFrames.store(0);
    setMode(SequencerMode::Stopped);
    return song;
}

bool Sequencer::play(std::optional<std::int64_t> fromFrames)
{
    std::lock_guard lock(m_lock);
    if (!m_song)
        return false;
    if (!fromFrames && mode() == SequencerMode::Playing)
        return true;
    const std::int64_t length = m_lengthFrames.load();
    std::int64_t start = fromFrames ? std::clamp<std::int64_t>(*fromFrames, 0, length) : m_frames;
    if (!fromFrames && start >= length)
        start = 0;
    jumpTo(start);
    m_quietFrames = 0;
    setMode(SequencerMode::Playing);
    return true;
}

bool Sequencer::pause()
{
    std::lock_guard lock(m_lock);
    if (mode() != SequencerMode::Playing)
        return false;
    silenceLocked();
    setMode(SequencerMode::Paused);
    return true;
}

bool Sequencer::resume()
{
    if (mode() != SequencerMode::Paused)
        return false;
    return play();
}

bool Sequencer::stop()
{
    std::lock_guard lock(m_lock);
    silenceLocked();
    setMode(SequencerMode::Stopped);
    return true;
}

bool Sequencer::seekToStart()
{
    std::lock_guard lock(m_lock);
    if (!m_song)
        return false;
    silenceLocked();
    m_nextEvent = 0;
    m_frames = 0;
    m_publishedFrames.store(0);
    setMode(SequencerMode::Stopped);
    return true;
}

// Puts the song at a frame. The synth is silenced and reset, then given every event before that
// frame except the notes, so that programs, controllers, pedals, pitch bend and SysEx
// settings are what they would have been had the song played up to there.
void Sequencer::jumpTo(std::int64_t frames)
{
    m_synth.silence();
    m_nextEvent = 0;
    const auto& events = m_song->events;
    while (m_nextEvent < events.size() && framesOf(events[m_nextEvent].timeNs) < frames) {
        if (!isNote(events[m_nextEvent]))
            sendEvent(events[m_nextEvent]);
        ++m_nextEvent;
    }
    m_frames = frames;
    m_publishedFrames.store(frames);
}

// Every note off at once, and a reset, which also empties the reverb and chorus: their
// tail would otherwise ring on for half a second after Stop.
void Sequencer::silenceLocked()
{
    m_synth.silence();
}

void Sequencer::sendEvent(const Event& event)
{
    std::span<const std::uint8_t> sysex;
    if (event.status == 0xF0 || event.status == 0xF7) {
        const auto& data = m_song->sysexData;
        if (event.dataOffset <= data.size() && event.dataLength <= data.size() - event.dataOffset)
            sysex = std::span(data).subspan(event.dataOffset, event.dataLength);
    }
    m_synth.send(event, sysex);
}

void Sequencer::process(int frames, float* left, float* right) noexcept
{
    std::unique_lock lock(m_lock, std::try_to_lock);
    if (!lock.owns_lock())
        return;  // a command is being applied right now: this buffer stays silent

    const bool playing = mode() == SequencerMode::Playing;
    if (!playing) {
        // Nothing new can start sounding: once the synth has been quiet long enough, the
        // buffer stays silent without running it.
        if (m_synth.activeVoices() > 0)
            m_quietFrames = 0;
        else if (m_quietFrames >= idleAfterSeconds * m_sampleRate) {
            m_idle.store(true);
            return;
        }
        m_synth.render(frames, left, right);
        m_quietFrames += frames;
        return;
    }

    m_quietFrames = 0;
    m_idle.store(false);
    const auto& events = m_song->events;
    const std::int64_t length = m_lengthFrames.load();
    int done = 0;
    while (done < frames) {
        int chunk = frames - done;
        if (mode() == SequencerMode::Playing) {
            while (m_nextEvent < events.size() && framesOf(events[m_nextEvent].timeNs) <= m_frames)
                sendEvent(events[m_nextEvent++]);
            if (m_frames >= length) {
                // The end: every note ends with its own release, the position stays at the
                // length, and the rest of the buffer renders the release.
                m_synth.releaseAll();
                setMode(SequencerMode::Stopped);
            } else {
                std::int64_t until = length;
                if (m_nextEvent < events.size())
                    until = std::min(until, framesOf(events[m_nextEvent].timeNs));
                chunk = static_cast<int>(std::min<std::int64_t>(chunk, until - m_frames));
                m_frames += chunk;
            }
        }
        m_synth.render(chunk, left + done, right + done);
        done += chunk;
    }
    m_publishedFrames.store(m_frames);
}

} // namespace midi
