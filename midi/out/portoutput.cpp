#include "midi/out/portoutput.h"

#include "midi/play/sequencer.h"

namespace midi {

PortOutput::PortOutput(std::string driverName, Sequencer& sequencer, std::string target,
                       std::unique_ptr<PortSink> sink)
    : Output(std::move(driverName), OutputKind::MidiPort),
      m_sequencer(sequencer),
      m_target(std::move(target)),
      m_sink(std::move(sink))
{
    // A named target holds the song from the start: it plays once a look finds the target
    // connected.
    m_hold.store(!m_target.empty());
    m_state.store(m_target.empty() ? PortTargetState::None : PortTargetState::Missing);
}

void PortOutput::playBlock(void* cycle, int frames, std::optional<std::uint32_t> frameTime) noexcept
{
    if (m_hold.load(std::memory_order_acquire) || !gate().enter()) {
        // The song stands still meanwhile: the frames that go by now are not owed to it.
        m_clockKnown = false;
        return;
    }
    {
        const AudioBlockMark block;
        // Unsigned: the clock wraps, and a clock that went back reads as a huge jump.
        const std::uint32_t skipped = frameTime ? *frameTime - m_nextFrameTime : 0;
        const auto late = static_cast<int>(
            m_clockKnown && skipped <= static_cast<std::uint32_t>(m_sink->sampleRate()) ? skipped : 0);
        m_sink->setCycle(cycle, late);
        m_sequencer.process(late + frames, nullptr, nullptr);
        m_sink->setCycle(nullptr);
        m_nextFrameTime = frameTime.value_or(0) + static_cast<std::uint32_t>(frames);
        m_clockKnown = frameTime.has_value();
    }
    gate().leave();
}

PortVerdict PortOutput::keepConnected()
{
    if (m_serverGone.load())
        return PortVerdict::Hold;
    if (m_target.empty())
        return PortVerdict::Play;
    const auto now = std::chrono::steady_clock::now();
    if (!m_portsChanged.exchange(false) && now - m_lastLook < std::chrono::seconds(1))
        return m_state.load() == PortTargetState::Connected && !m_hold.load() ? PortVerdict::Play : PortVerdict::Hold;
    m_lastLook = now;

    bool connectable = false;
    PortTargetState state = lookAtTarget(connectable);
    bool heldNow = false;
    if (state != PortTargetState::Connected) {
        // The receiver went away: the song stands still at its place until it is back.
        if (!m_hold.load()) {
            m_hold.store(true, std::memory_order_release);
            heldNow = true;
        }
        if (!m_missingSince)
            m_missingSince = now;
        // The server is asked only for what it can do: a connection to a MIDI input that
        // is there.
        if (connectable && connectToTarget())
            state = PortTargetState::Connected;
    }
    m_state.store(state);
    if (state != PortTargetState::Connected)
        return PortVerdict::Hold;
    m_missingSince.reset();
    if (heldNow) {
        // Held and connected in one go: the song goes on at the next look, once no callback
        // that saw it before the hold can be running.
        m_portsChanged.store(true);
        return PortVerdict::Hold;
    }
    // A receiver that came (back) may know nothing of the song: it is chased anew. The hold
    // was set at an earlier look (or when the output was made), so the callback that last
    // saw the song has ended.
    return m_hold.load() ? PortVerdict::Chase : PortVerdict::Play;
}

} // namespace midi
