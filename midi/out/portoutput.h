#pragma once

#include "midi/out/output.h"
#include "midi/out/portsink.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace midi {

class Sequencer;

// An output that plays MIDI bytes to a port of a MIDI server (JACK, PipeWire). Its process
// callback is the clock; it plays into a sink of its own, made with it and gone with it,
// which the engine hands the sequencer (and takes back from it before it lets the output
// go: Output::release).
//
// The rule every such output keeps, whatever its server: with a named target it connects to
// it and keeps it connected. While the target is not connected the callbacks play nothing
// and the song stands still at its place; it is looked at again when the server tells of a
// change (markPortsChanged()), and once a second besides; the server is asked for a
// connection only to a MIDI input that is there; and once the target is connected again the
// song is chased anew on it, as a receiver that came back may have forgotten everything.
// Each server's output only looks the target up, connects to it, and runs its server.
// Created and destroyed on one thread at a time (the GUI's, or the engine's watchdog).
class PortOutput : public Output {
public:
    // Our port's full name, as the server shows it.
    virtual std::string portName() const = 0;
    // True once the server has shut the client down. Any thread.
    bool serverGone() const { return m_serverGone.load(); }
    // Looks at the target when the server told of a change, or a second has passed since
    // the last look, connects when it can, and says what the song does now. Only on the
    // thread that owns the output; cheap between looks.
    PortVerdict keepConnected();
    // Lets the callbacks play again after a hold; the engine calls it once the sequencer
    // has been handed the sink anew (the chase).
    void endHold() { m_hold.store(false, std::memory_order_release); }
    // What the sequencer plays into while this output is the clock. It lives as long as the
    // output does; its start reset may be set from any thread.
    PortSink& sink() { return *m_sink; }
    // Where the target stood at the last keepConnected(). Any thread.
    PortTargetState targetState() const { return m_state.load(); }
    // Since when the named target has not been connected; nullopt while it is connected or
    // there is none. Only on the thread that calls keepConnected().
    std::optional<std::chrono::steady_clock::time_point> targetMissingSince() const { return m_missingSince; }
    const std::string& target() const { return m_target; }
    // Whether the song stands still for the target. Any thread.
    bool holding() const { return m_hold.load(); }

    // Our client's (JACK) or node's (PipeWire) name, and our port's own name in it.
    static constexpr const char* clientName = "Tonvik";
    static constexpr const char* portShortName = "midi_out";

protected:
    // target: a port's full name; empty, our port is left for a patchbay. sink: the server's
    // own, made with the output and gone after it: the derived output has closed its
    // client, and no callback runs, before the sink goes.
    PortOutput(std::string driverName, Sequencer& sequencer, std::string target, std::unique_ptr<PortSink> sink);

    // What each server's output does for keepConnected(), on its thread. Where the target
    // stands now; `connectable` says whether it is a MIDI input that is there and not
    // connected, to which the server may be asked for a connection now.
    virtual PortTargetState lookAtTarget(bool& connectable) = 0;
    // Asks the server to connect our port to the target the last look found connectable.
    // true: connected now; false: not, or not yet (a connection the server makes later shows
    // at a later look). A failed request is made again at the next change, or a second later.
    virtual bool connectToTarget() = 0;

    // On the clock's thread, once a block of `frames`: the sequencer plays into the server's
    // `cycle` for the block (see PortSink::setCycle), unless the song stands still for the
    // target or the output is cut off. Never allocates, locks or waits.
    // frameTime: the server's frame clock at the block's first frame (it wraps). The song
    // follows that clock, not the count of our callbacks: when the server skipped some of
    // them (our client was late, an xrun), the frames that went by are played first, their
    // messages at the buffer's first frame, so that the song does not fall behind for good.
    // A jump of more than a second is taken for a new clock, not a skip. Without one, the
    // song counts the blocks' frames.
    void playBlock(void* cycle, int frames, std::optional<std::uint32_t> frameTime) noexcept;
    // From the server's own threads: it shut the client down; ports or connections came or
    // went, for the next keepConnected() to look at.
    void markServerGone() noexcept { m_serverGone.store(true); }
    void markPortsChanged() noexcept { m_portsChanged.store(true); }

private:
    Sequencer& m_sequencer;
    std::string m_target;
    std::unique_ptr<PortSink> m_sink;
    std::atomic<bool> m_hold{false};  // the target is not connected: the callbacks play nothing
    std::atomic<PortTargetState> m_state{PortTargetState::None};
    std::optional<std::chrono::steady_clock::time_point> m_missingSince;
    std::atomic<bool> m_serverGone{false};
    // Raised by the server's notifications; lowered by the look that follows.
    std::atomic<bool> m_portsChanged{true};
    std::chrono::steady_clock::time_point m_lastLook;
    // The server's frame at which the block after the last one played starts; only while the
    // song's clock follows the server's (no hold, no cut-off in between). The clock's thread.
    std::uint32_t m_nextFrameTime = 0;
    bool m_clockKnown = false;
};

} // namespace midi
