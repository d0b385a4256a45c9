#pragma once

#include "midi/eventsink.h"
#include "midi/midireset.h"
#include "midi/output.h"

#include <array>
#include <atomic>
#include <bitset>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// JACK's handle types, as its own header declares them.
typedef struct _jack_client jack_client_t;
typedef struct _jack_port jack_port_t;

namespace midi {

class Sequencer;

// The song as MIDI bytes for a JACK MIDI port. Inside a block of the JACK output each of the
// song's messages is written at its frame; what does not fit in the block's buffer waits in a
// queue of its own and goes out first in the next block, in order. What the player sends of
// its own accord (the chase, the reset at the start, the note-offs and controllers of
// silence() and releaseAll()) would reach a hardware synthesiser faster than its MIDI cable
// carries it, and a burst of hundreds of messages is dropped in part by many receivers: these
// go through a second queue, paced as a MIDI cable would carry them (31250 baud, ten bits a
// byte: 320 microseconds a byte), in their order, between the song's messages, which keep
// their frames. Notes still sounding are remembered, so that silence() can end each of them
// with its own note-off before the All Notes Off: receivers that ignore channel mode
// messages are left with no hanging note either.
// Threads: used by whoever holds the sequencer's song (see EventSink), never two at once.
class JackMidiSink : public EventSink {
public:
    explicit JackMidiSink(StartReset startReset = StartReset::GM);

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

    // Set by the JACK output around the sequencer's processing: the port's buffer for this
    // cycle, or null.
    void setCycleBuffer(void* buffer) noexcept { m_cycleBuffer = buffer; }
    // The frames a second of the blocks, for the pace of the player's own messages. Set while
    // no clock runs.
    void setSampleRate(int rate) noexcept { m_sampleRate = rate; }
    // Forgets what waits and what sounds: a new server, a new port.
    void receiverChanged() noexcept override;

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
    // A message is head then body (a SysEx's F0, then the song's bytes).
    void write(std::span<const std::uint8_t> head, std::span<const std::uint8_t> body, int frameOffset) noexcept;
    void writeOwn(std::span<const std::uint8_t> head, std::span<const std::uint8_t> body, int frameOffset) noexcept;
    bool writeNow(std::span<const std::uint8_t> head, std::span<const std::uint8_t> body, int frameOffset) noexcept;
    void flushQueue() noexcept;
    void flushOwn(int upToFrame) noexcept;
    void allNotesOff(int frameOffset, bool resetToo) noexcept;

    std::atomic<StartReset> m_startReset;
    int m_sampleRate = 48000;
    void* m_cycleBuffer = nullptr;
    void* m_buffer = nullptr;  // set while a block is open
    int m_blockFrames = 0;
    std::uint32_t m_lastTime = 0;
    std::int64_t m_blockStart = 0;  // frames of every block before this one (or the next)
    std::int64_t m_cableFreeAt = 0;  // the frame at which the cable has carried the last own message
    Queue m_songQueue{queueBytes};  // the song's messages, as soon as a buffer has room
    Queue m_ownQueue{queueBytes};   // the player's own, at the cable's pace
    std::array<std::bitset<128>, 16> m_sounding{};
    std::atomic<std::uint64_t> m_dropped{0};
};

// JACK would not do what was asked: no server answers, or it refused a client or a port.
class JackError : public OutputError {
public:
    using OutputError::OutputError;
};

// The JACK MIDI output: a JACK client "Tonvik" with one MIDI output port, "midi_out", whose
// process callback is the sequencer's clock (position = JACK frames played). It never starts
// a server. With a target port it connects to it, and keepConnected() connects again when the
// port comes back. JACK tells the client when ports come and go or are connected (flags the
// engine's watchdog reads through keepConnected()); it looks again then, and once a second
// besides, and asks the server for a connection only to a MIDI input.
// Created and destroyed on one thread at a time (the GUI's, or the engine's watchdog).
class JackMidiOutput : public PortOutput {
public:
    // Opens the client, activates it and connects to target (a full port name; empty: left
    // unconnected). Its callbacks play once the engine has handed the sequencer the sink
    // at sampleRate() and called start(). Throws JackError when no server answers.
    static std::unique_ptr<JackMidiOutput> open(Sequencer& sequencer, JackMidiSink& sink,
                                                const std::string& target);
    ~JackMidiOutput() override;
    JackMidiOutput(const JackMidiOutput&) = delete;
    JackMidiOutput& operator=(const JackMidiOutput&) = delete;

    int sampleRate() const override { return m_sampleRate; }
    // Our port's full name ("Tonvik:midi_out", or the name JACK gave a second client).
    std::string portName() const override;
    bool serverGone() const override { return m_serverGone.load(); }
    PortVerdict keepConnected() override;
    void endHold() override;
    EventSink& sink() override { return m_sink; }

    static constexpr const char* driver = "jack-midi";
    static constexpr const char* clientName = "Tonvik";
    static constexpr const char* portShortName = "midi_out";

private:
    JackMidiOutput(Sequencer& sequencer, JackMidiSink& sink, std::string target);
    static int process(std::uint32_t frames, void* data);
    static void shutdown(void* data);
    static void portRegistered(std::uint32_t port, int registered, void* data);
    static void portConnected(std::uint32_t a, std::uint32_t b, int connected, void* data);
    PortTargetState lookAtTarget(bool& connectable) const;

    Sequencer& m_sequencer;
    JackMidiSink& m_sink;
    jack_client_t* m_client = nullptr;
    jack_port_t* m_port = nullptr;
    int m_sampleRate = 0;
    std::atomic<bool> m_serverGone{false};
    // Raised by JACK's notifications when ports come, go or are connected; lowered by the
    // look that follows.
    std::atomic<bool> m_portsChanged{true};
    std::chrono::steady_clock::time_point m_lastLook;
};

// The JACK MIDI input ports other clients offer, by full name; nullopt when no JACK server
// runs. Opens a short-lived client of its own.
std::optional<std::vector<std::string>> listJackMidiInputs();

} // namespace midi
