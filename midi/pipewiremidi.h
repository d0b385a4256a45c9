#pragma once

#include "midi/eventsink.h"
#include "midi/midireset.h"
#include "midi/output.h"

#include <array>
#include <atomic>
#include <bitset>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct pw_thread_loop;
struct pw_filter;
struct spa_pod_builder;
struct spa_io_position;

namespace midi {

class Sequencer;

// PipeWire would not do what was asked: no server answers, or it refused the port.
class PipeWireError : public OutputError {
public:
    using OutputError::OutputError;
};

// The song as MIDI bytes for a PipeWire MIDI port: inside a block each message is written at
// its frame into the block's control sequence; what is sent while no block is open (a command
// applied with no clock) waits in a queue of its own and goes out first in the next block.
// Notes still sounding are remembered, so that silence() ends each with its own note-off
// before the All Notes Off.
// Threads: used by whoever holds the sequencer's song (see EventSink), never two at once.
class PipeWireMidiSink : public EventSink {
public:
    explicit PipeWireMidiSink(StartReset startReset = StartReset::GM);

    void setStartReset(StartReset reset) { m_startReset.store(reset); }

    void send(const Event& event, std::span<const std::uint8_t> sysex, int frameOffset) override;
    void silence(int frameOffset) override;
    void releaseAll(int frameOffset) override;
    void startOfSong(int frameOffset) override;
    void beginBlock(int frames) noexcept override;
    void endBlock() noexcept override;
    void receiverChanged() noexcept override;

    // Set by the PipeWire output around the sequencer's processing: the builder of this
    // block's sequence, or null.
    void setCycleBuilder(spa_pod_builder* builder) noexcept { m_builder = builder; }

    static constexpr std::size_t queueBytes = 64 * 1024;

private:
    void write(std::span<const std::uint8_t> head, std::span<const std::uint8_t> body, int frameOffset) noexcept;
    void allNotesOff(int frameOffset, bool resetToo) noexcept;

    std::atomic<StartReset> m_startReset;
    spa_pod_builder* m_builder = nullptr;
    std::uint32_t m_lastTime = 0;
    std::vector<std::uint8_t> m_message;  // room for one message: head and body together
    std::vector<std::uint8_t> m_queue;    // records of a 4-byte length and the message
    std::size_t m_queueEnd = 0;
    std::array<std::bitset<128>, 16> m_sounding{};
};

// The PipeWire MIDI output: a PipeWire filter "Tonvik" with one MIDI output port, "midi_out",
// whose process callback is the sequencer's clock. It never starts a server. The port is left
// for a patchbay (or the desktop's session manager) to connect: with a target named, the song
// plays all the same and the target is named in its properties for the session manager.
// Created and destroyed on one thread at a time (the GUI's, or the engine's watchdog).
class PipeWireMidiOutput : public PortOutput {
public:
    // Connects to PipeWire and waits for the port's first cycle (up to a second), which tells
    // the graph's rate. Throws PipeWireError when no server answers or no cycle comes.
    static std::unique_ptr<PipeWireMidiOutput> open(Sequencer& sequencer, PipeWireMidiSink& sink,
                                                    const std::string& target);
    ~PipeWireMidiOutput() override;
    PipeWireMidiOutput(const PipeWireMidiOutput&) = delete;
    PipeWireMidiOutput& operator=(const PipeWireMidiOutput&) = delete;

    int sampleRate() const override { return m_sampleRate.load(); }
    std::string portName() const override;
    bool serverGone() const override { return m_serverGone.load(); }
    PortVerdict keepConnected() override;
    void endHold() override { m_hold.store(false); }
    EventSink& sink() override { return m_sink; }

    static constexpr const char* driver = "pipewire-midi";
    static constexpr const char* nodeName = "Tonvik";
    static constexpr const char* portShortName = "midi_out";

private:
    PipeWireMidiOutput(Sequencer& sequencer, PipeWireMidiSink& sink, std::string target);
    static void process(void* data, spa_io_position* position);
    static void stateChanged(void* data, int oldState, int state, const char* error);

    Sequencer& m_sequencer;
    PipeWireMidiSink& m_sink;
    pw_thread_loop* m_loop = nullptr;
    pw_filter* m_filter = nullptr;
    void* m_port = nullptr;
    std::atomic<int> m_sampleRate{0};
    std::atomic<bool> m_serverGone{false};
    std::vector<std::uint8_t> m_events;  // what the filter's events structure needs to live
};

// The MIDI input ports PipeWire offers (ALSA's hardware through its bridge among them), by
// "node:port" name; nullopt when no PipeWire server runs.
std::optional<std::vector<std::string>> listPipeWireMidiInputs();

} // namespace midi
