#include "midi/jackmidi.h"

#include "midi/sequencer.h"
#include "midi/synth.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace midi {

namespace {

// libjack prints its own complaints to stderr ("Cannot connect to server socket ..."),
// which say nothing a user can act on: we say what went wrong in our own words.
void quiet(const char*) {}

void silenceJackLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] {
        jack_set_error_function(quiet);
        jack_set_info_function(quiet);
    });
}

jack_client_t* openClient(const char* name, jack_status_t* status)
{
    silenceJackLibrary();
    return jack_client_open(name, JackNoStartServer, status);
}

constexpr std::uint8_t controlChange = 0xB0;
constexpr std::uint8_t sustain = 64;
constexpr std::uint8_t sostenuto = 66;
constexpr std::uint8_t allSoundOff = 120;
constexpr std::uint8_t resetAllControllers = 121;
constexpr std::uint8_t allNotesOffController = 123;

} // namespace

// ---- the sink ----

JackMidiSink::JackMidiSink(StartReset startReset) : m_startReset(startReset), m_queue(queueBytes) {}

void JackMidiSink::send(const Event& event, std::span<const std::uint8_t> sysex, int frameOffset)
{
    if (event.status == 0xF0) {
        static constexpr std::uint8_t lead[] = {0xF0};
        write(lead, sysex, frameOffset);
        return;
    }
    if (event.status == 0xF7) {
        write({}, sysex, frameOffset);  // escaped bytes go out as they stand
        return;
    }
    if (event.status < 0x80)
        return;
    const int kind = event.status & 0xF0;
    const int channel = event.status & 0x0F;
    if (kind == 0x90 && event.data2 != 0)
        m_sounding[channel].set(event.data1 & 0x7F);
    else if (kind == 0x80 || kind == 0x90)
        m_sounding[channel].reset(event.data1 & 0x7F);
    else if (kind == controlChange && (event.data1 == allNotesOffController || event.data1 == allSoundOff))
        m_sounding[channel].reset();
    const std::uint8_t message[] = {event.status, event.data1, event.data2};
    const bool twoBytes = kind == 0xC0 || kind == 0xD0;
    write({}, std::span(message, twoBytes ? 2 : 3), frameOffset);
}

void JackMidiSink::allNotesOff(int frameOffset, bool resetToo) noexcept
{
    for (std::uint8_t channel = 0; channel < 16; ++channel) {
        auto& sounding = m_sounding[channel];
        for (std::uint8_t note = 0; sounding.any() && note < 128; ++note) {
            if (sounding.test(note)) {
                const std::uint8_t off[] = {static_cast<std::uint8_t>(0x80 | channel), note, 0};
                write({}, off, frameOffset);
                sounding.reset(note);
            }
        }
        const std::uint8_t status = controlChange | channel;
        const std::uint8_t up[] = {status, sustain, 0, status, sostenuto, 0, status, allNotesOffController, 0,
                                   status, allSoundOff, 0, status, resetAllControllers, 0};
        for (std::size_t i = 0; i < (resetToo ? 5u : 3u); ++i)
            write({}, std::span(up + 3 * i, 3), frameOffset);
    }
}

void JackMidiSink::silence(int frameOffset)
{
    allNotesOff(frameOffset, true);
}

void JackMidiSink::releaseAll(int frameOffset)
{
    allNotesOff(frameOffset, false);
}

void JackMidiSink::startOfSong(int frameOffset)
{
    const auto message = startResetMessage(m_startReset.load());
    if (!message.empty())
        write({}, message, frameOffset);
}

void JackMidiSink::beginBlock(int frames) noexcept
{
    m_buffer = m_cycleBuffer;
    m_blockFrames = frames;
    m_lastTime = 0;
    if (m_buffer)
        flushQueue();
}

void JackMidiSink::endBlock() noexcept
{
    m_buffer = nullptr;
}

void JackMidiSink::receiverChanged() noexcept
{
    m_queueStart = m_queueEnd = 0;
    for (auto& channel : m_sounding)
        channel.reset();
}

void JackMidiSink::write(std::span<const std::uint8_t> head, std::span<const std::uint8_t> body,
                         int frameOffset) noexcept
{
    if (head.size() + body.size() == 0)
        return;
    if (m_buffer && m_queueStart == m_queueEnd && writeNow(head, body, frameOffset))
        return;
    enqueue(head, body);
}

bool JackMidiSink::writeNow(std::span<const std::uint8_t> head, std::span<const std::uint8_t> body,
                            int frameOffset) noexcept
{
    const std::size_t size = head.size() + body.size();
    const auto time = static_cast<std::uint32_t>(
        std::clamp<std::int64_t>(frameOffset, m_lastTime, std::max(m_blockFrames - 1, 0)));
    jack_midi_data_t* data = jack_midi_event_reserve(m_buffer, time, size);
    if (!data)
        return false;
    if (!head.empty())
        std::memcpy(data, head.data(), head.size());
    if (!body.empty())
        std::memcpy(data + head.size(), body.data(), body.size());
    m_lastTime = time;
    return true;
}

void JackMidiSink::enqueue(std::span<const std::uint8_t> head, std::span<const std::uint8_t> body) noexcept
{
    const std::size_t size = head.size() + body.size();
    const std::size_t record = 4 + size;
    if (m_queue.size() - m_queueEnd < record && m_queueStart > 0) {
        std::memmove(m_queue.data(), m_queue.data() + m_queueStart, m_queueEnd - m_queueStart);
        m_queueEnd -= m_queueStart;
        m_queueStart = 0;
    }
    if (m_queue.size() - m_queueEnd < record) {
        m_dropped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    const auto length = static_cast<std::uint32_t>(size);
    std::memcpy(m_queue.data() + m_queueEnd, &length, 4);
    if (!head.empty())
        std::memcpy(m_queue.data() + m_queueEnd + 4, head.data(), head.size());
    if (!body.empty())
        std::memcpy(m_queue.data() + m_queueEnd + 4 + head.size(), body.data(), body.size());
    m_queueEnd += record;
}

void JackMidiSink::flushQueue() noexcept
{
    // The largest message an empty buffer takes: anything larger can never be sent.
    const std::size_t capacity = jack_midi_max_event_size(m_buffer);
    while (m_queueStart < m_queueEnd) {
        std::uint32_t length = 0;
        std::memcpy(&length, m_queue.data() + m_queueStart, 4);
        const std::span<const std::uint8_t> message(m_queue.data() + m_queueStart + 4, length);
        if (!writeNow({}, message, 0)) {
            if (length <= capacity)
                break;  // the next block
            m_dropped.fetch_add(1, std::memory_order_relaxed);
        }
        m_queueStart += 4 + length;
    }
    if (m_queueStart == m_queueEnd)
        m_queueStart = m_queueEnd = 0;
}

// ---- the output ----

JackMidiOutput::JackMidiOutput(Sequencer& sequencer, JackMidiSink& sink, std::string target)
    : PortOutput(driver, std::move(target)), m_sequencer(sequencer), m_sink(sink)
{
}

std::unique_ptr<JackMidiOutput> JackMidiOutput::open(Sequencer& sequencer, JackMidiSink& sink,
                                                     const std::string& target)
{
    std::unique_ptr<JackMidiOutput> output(new JackMidiOutput(sequencer, sink, target));
    jack_status_t status{};
    output->m_client = openClient(clientName, &status);
    if (!output->m_client)
        throw JackError("No JACK server runs (JACK MIDI output)");
    output->m_port = jack_port_register(output->m_client, portShortName, JACK_DEFAULT_MIDI_TYPE,
                                        JackPortIsOutput, 0);
    if (!output->m_port)
        throw JackError("JACK would not make a MIDI port for Tonvik");
    output->m_sampleRate = static_cast<int>(jack_get_sample_rate(output->m_client));
    jack_set_process_callback(output->m_client, &JackMidiOutput::process, output.get());
    jack_on_shutdown(output->m_client, &JackMidiOutput::shutdown, output.get());
    jack_set_port_registration_callback(output->m_client, &JackMidiOutput::portRegistered, output.get());
    jack_set_port_connect_callback(output->m_client, &JackMidiOutput::portConnected, output.get());
    if (jack_activate(output->m_client) != 0)
        throw JackError("JACK would not start Tonvik's MIDI client");
    return output;
}

JackMidiOutput::~JackMidiOutput()
{
    gate().close();
    if (m_client) {
        if (!m_serverGone.load())
            jack_deactivate(m_client);
        jack_client_close(m_client);
    }
}

std::string JackMidiOutput::portName() const
{
    return m_port ? jack_port_name(m_port) : std::string();
}

int JackMidiOutput::process(std::uint32_t frames, void* data)
{
    auto& self = *static_cast<JackMidiOutput*>(data);
    self.countCallback();
    void* buffer = jack_port_get_buffer(self.m_port, frames);
    jack_midi_clear_buffer(buffer);
    if (self.m_hold.load(std::memory_order_acquire) || !self.gate().enter())
        return 0;
    {
        const AudioBlockMark block;
        self.m_sink.setCycleBuffer(buffer);
        self.m_sequencer.process(static_cast<int>(frames), nullptr, nullptr);
        self.m_sink.setCycleBuffer(nullptr);
    }
    self.gate().leave();
    return 0;
}

void JackMidiOutput::shutdown(void* data)
{
    static_cast<JackMidiOutput*>(data)->m_serverGone.store(true);
}

// JACK's notification thread: only a flag for the thread that calls keepConnected().
void JackMidiOutput::portRegistered(std::uint32_t, int, void* data)
{
    static_cast<JackMidiOutput*>(data)->m_portsChanged.store(true);
}

void JackMidiOutput::portConnected(std::uint32_t, std::uint32_t, int, void* data)
{
    static_cast<JackMidiOutput*>(data)->m_portsChanged.store(true);
}

// Where the target stands; `connectable` says whether it is a MIDI input that is there
// and not connected yet.
PortTargetState JackMidiOutput::lookAtTarget(bool& connectable) const
{
    connectable = false;
    jack_port_t* port = jack_port_by_name(m_client, m_target.c_str());
    if (!port)
        return PortTargetState::Missing;
    if (jack_port_connected_to(m_port, m_target.c_str()))
        return PortTargetState::Connected;
    const char* type = jack_port_type(port);
    if (!(jack_port_flags(port) & JackPortIsInput) || !type || std::strcmp(type, JACK_DEFAULT_MIDI_TYPE) != 0)
        return PortTargetState::NotMidiInput;
    connectable = true;
    return PortTargetState::Missing;
}

void JackMidiOutput::endHold()
{
    m_hold.store(false, std::memory_order_release);
}

PortVerdict JackMidiOutput::keepConnected()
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
        // is there. A failed request is tried again at the next change, or a second later.
        if (connectable && jack_connect(m_client, portName().c_str(), m_target.c_str()) == 0)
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
    // A receiver that came back may have forgotten everything: the song is chased anew. The
    // hold has stood since an earlier look, so the callback that last saw the song has ended.
    return m_hold.load() ? PortVerdict::Chase : PortVerdict::Play;
}

std::optional<std::vector<std::string>> listJackMidiInputs()
{
    jack_status_t status{};
    jack_client_t* client = openClient("tonvik-ports", &status);
    if (!client)
        return std::nullopt;
    std::vector<std::string> names;
    if (const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput)) {
        for (const char** port = ports; *port; ++port)
            names.emplace_back(*port);
        jack_free(ports);
    }
    jack_client_close(client);
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace midi
