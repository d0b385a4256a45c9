/*
 * Turns sequencer events into timed MIDI messages in a JACK port's buffer and keeps that port
 * connected to its target. In a JACK cycle, process() lends the port's buffer to the sink for the
 * length of the sequencer's call; beginBlock() takes it up, the sends write or queue messages, and
 * endBlock() lets go of it. Both kinds of message pass through writeNow() and share m_lastTime,
 * which keeps their times from running backwards. Apart from this, keepConnected() raises m_hold
 * when the target is not connected, so that process() returns before it reaches the sequencer,
 * until endHold() lowers it.
 */
#include "midi/jackmidi.h"

#include "midi/midibytes.h"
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

// The handlers belong to the whole process, not to one client, so they are set once, even if two
// threads open clients at the same moment.
void silenceJackLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] {
        jack_set_error_function(quiet);
        jack_set_info_function(quiet);
    });
}

// JackNoStartServer makes the open fail with null when no server runs, where libjack might
// otherwise launch one.
jack_client_t* openClient(const char* name, jack_status_t* status)
{
    silenceJackLibrary();
    return jack_client_open(name, JackNoStartServer, status);
}

} // namespace

// ---- the sink ----

JackMidiSink::JackMidiSink(StartReset startReset) : m_startReset(startReset) {}

// Appends one record at m_end without allocating, so it can run in the process callback. Returns
// false, with the waiting messages intact, when there is no room. A three-byte note takes 12 + 3 =
// 15 bytes.
bool JackMidiSink::Queue::push(std::int64_t notBefore, std::span<const std::uint8_t> head,
                               std::span<const std::uint8_t> body) noexcept
{
    const std::size_t size = head.size() + body.size();
    const std::size_t record = headerBytes + size;
    // The room that pop() frees lies in front of m_start. The waiting records move down only when
    // the tail is too short; old and new places may overlap, hence memmove. A span taken from
    // front() earlier no longer points at its message after this.
    if (m_bytes.size() - m_end < record && m_start > 0) {
        std::memmove(m_bytes.data(), m_bytes.data() + m_start, m_end - m_start);
        m_end -= m_start;
        m_start = 0;
    }
    if (m_bytes.size() - m_end < record)
        return false;
    const auto length = static_cast<std::uint32_t>(size);
    std::uint8_t* at = m_bytes.data() + m_end;
    // Records follow each other without padding, so the frame and the length can stand at
    // unaligned addresses. They are copied bytewise here and in front() and pop(), never reached
    // through a cast pointer.
    std::memcpy(at, &notBefore, 8);
    std::memcpy(at + 8, &length, 4);
    if (!head.empty())
        std::memcpy(at + headerBytes, head.data(), head.size());
    if (!body.empty())
        std::memcpy(at + headerBytes + head.size(), body.data(), body.size());
    m_end += record;
    return true;
}

// The queue must not be empty, or the header read here is not there. The span points into the
// queue's own buffer: use it before the next push().
std::span<const std::uint8_t> JackMidiSink::Queue::front(std::int64_t& notBefore) const noexcept
{
    std::uint32_t length = 0;
    std::memcpy(&notBefore, m_bytes.data() + m_start, 8);
    std::memcpy(&length, m_bytes.data() + m_start + 8, 4);
    return {m_bytes.data() + m_start + headerBytes, length};
}

void JackMidiSink::Queue::pop() noexcept
{
    std::uint32_t length = 0;
    std::memcpy(&length, m_bytes.data() + m_start + 8, 4);
    m_start += headerBytes + length;
    // Starting again at 0 when the last record leaves gives back the whole buffer without a
    // memmove.
    if (m_start == m_end)
        m_start = m_end = 0;
}

void JackMidiSink::send(const Event& event, std::span<const std::uint8_t> sysex, int frameOffset)
{
    message(event, sysex, frameOffset, false);
}

void JackMidiSink::sendOwn(const Event& event, std::span<const std::uint8_t> sysex, int frameOffset)
{
    message(event, sysex, frameOffset, true);
}

// Song and own messages both come through here, so m_sounding follows the two alike; own only
// chooses the queue.
void JackMidiSink::message(const Event& event, std::span<const std::uint8_t> sysex, int frameOffset,
                           bool own) noexcept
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
    auto& sounding = m_sounding[static_cast<std::size_t>(channelOf(event.status))];
    // The mask keeps the index below 128. std::bitset throws on a larger one, and a throw out of
    // this noexcept method would end the program.
    if (isNoteOn(event.status, event.data2))
        sounding.set(event.data1 & 0x7F);
    else if (isNote(event.status))
        sounding.reset(event.data1 & 0x7F);
    else if (kind == status::ControlChange && (event.data1 == cc::AllNotesOff || event.data1 == cc::AllSoundOff))
        sounding.reset();
    const std::uint8_t bytes[] = {event.status, event.data1, event.data2};
    // These two kinds carry a single data byte. A receiver would take a third byte as the start of
    // another message under running status.
    const bool twoBytes = kind == status::ProgramChange || kind == status::ChannelPressure;
    out({}, std::span(bytes, twoBytes ? 2 : 3));
}

void JackMidiSink::allNotesOff(int frameOffset, bool resetToo) noexcept
{
    for (int channel = 0; channel < channelCount; ++channel) {
        auto& sounding = m_sounding[static_cast<std::size_t>(channel)];
        // any() skips a silent channel and ends the scan once the channel's last note is off.
        for (std::uint8_t note = 0; sounding.any() && note < 128; ++note) {
            if (sounding.test(note)) {
                const std::uint8_t off[] = {withChannel(status::NoteOff, channel), note, 0};
                writeOwn({}, off, frameOffset);
                sounding.reset(note);
            }
        }
        const std::uint8_t control = withChannel(status::ControlChange, channel);
        // The pedals come up first, since a receiver may keep notes sounding after All Notes Off
        // while one is down. releaseAll() sends the first three of each channel, silence() all
        // five: 5 x 16 = 80 messages, which at 48000 frames a second take 47 frames each, 3760 in
        // all or about 78 ms.
        const std::uint8_t up[] = {control, cc::Sustain,     0, control, cc::Sostenuto,           0,
                                   control, cc::AllNotesOff, 0, control, cc::AllSoundOff,         0,
                                   control, cc::ResetAllControllers, 0};
        for (std::size_t i = 0; i < (resetToo ? 5u : 3u); ++i)
            writeOwn({}, std::span(up + 3 * i, 3), frameOffset);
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

// The reset goes through the own queue, so own messages sent after it wait until the cable has
// carried it: 11 bytes at 48000 frames a second take 169 frames.
void JackMidiSink::startOfSong(int frameOffset)
{
    const auto message = startResetMessage(m_startReset.load());
    if (!message.empty())
        writeOwn({}, message, frameOffset);
}

// With no cycle buffer m_buffer stays null, and what is sent during the block is queued.
// m_lastTime must be back at 0 before flushQueue(), or the last block's time would push the
// waiting messages later.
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
    // Own messages that fall due after the block's last send are written here. This must come
    // before m_blockStart moves on, because due frames are reckoned from it.
    if (m_buffer)
        flushOwn(m_blockFrames - 1);
    m_blockStart += m_blockFrames;
    m_blockFrames = 0;
    m_buffer = nullptr;
}

// The cable counts as free from the current block, so a new receiver does not wait for bytes meant
// for the old one. m_blockStart itself runs on, as later frames are still counted from it.
void JackMidiSink::receiverChanged() noexcept
{
    m_songQueue.clear();
    m_ownQueue.clear();
    m_cableFreeAt = m_blockStart;
    for (auto& channel : m_sounding)
        channel.reset();
}

void JackMidiSink::write(std::span<const std::uint8_t> head, std::span<const std::uint8_t> body,
                         int frameOffset) noexcept
{
    if (head.size() + body.size() == 0)
        return;
    if (m_buffer) {
        // The player's own messages due by this frame go first, so that the buffer stays in
        // the order of time.
        flushOwn(frameOffset);
        // Once one song message waits, those after it must queue behind it, even if they are short
        // enough to fit, or they would overtake it.
        if (m_songQueue.empty() && writeNow(head, body, frameOffset))
            return;
    }
    if (!m_songQueue.push(0, head, body))
        m_dropped.fetch_add(1, std::memory_order_relaxed);
}

void JackMidiSink::writeOwn(std::span<const std::uint8_t> head, std::span<const std::uint8_t> body,
                            int frameOffset) noexcept
{
    if (head.size() + body.size() == 0)
        return;
    // The message is queued even if it could go at once, so that order and pace are settled in
    // flushOwn() alone.
    if (!m_ownQueue.push(m_blockStart + frameOffset, head, body))
        m_dropped.fetch_add(1, std::memory_order_relaxed);
    else if (m_buffer)
        flushOwn(frameOffset);
}

bool JackMidiSink::writeNow(std::span<const std::uint8_t> head, std::span<const std::uint8_t> body,
                            int frameOffset) noexcept
{
    const std::size_t size = head.size() + body.size();
    // JACK refuses an event earlier than the last one written or beyond the cycle. With m_lastTime
    // 40 in a block of 256 frames, offset 30 becomes 40 and offset 300 becomes 255.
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

void JackMidiSink::flushQueue() noexcept
{
    // The largest message an empty buffer takes: anything larger can never be sent.
    const std::size_t capacity = jack_midi_max_event_size(m_buffer);
    std::int64_t notBefore = 0;
    while (!m_songQueue.empty()) {
        // The song queue's frame is not looked at: these messages are late already and go out at
        // frame 0. One that would fit an empty buffer stays and stops the loop, which keeps the
        // order; a larger one is counted and removed, or it would block the queue for good.
        const auto message = m_songQueue.front(notBefore);
        if (!writeNow({}, message, 0)) {
            if (message.size() <= capacity)
                break;  // the next block
            m_dropped.fetch_add(1, std::memory_order_relaxed);
        }
        m_songQueue.pop();
    }
}

// The player's own messages that are due by upToFrame of this block: each when the one
// before has had its time on the cable, and not before the frame it was sent at.
void JackMidiSink::flushOwn(int upToFrame) noexcept
{
    while (!m_ownQueue.empty()) {
        std::int64_t notBefore = 0;
        const auto message = m_ownQueue.front(notBefore);
        // Counted from the start of this block, and negative for a message left from an earlier
        // one, which then goes at frame 0. With m_blockStart 1024, notBefore 1030 and
        // m_cableFreeAt 1071, due is 47: a flush up to frame 40 leaves it, one up to 60 sends it.
        const std::int64_t due = std::max(notBefore, m_cableFreeAt) - m_blockStart;
        if (due > upToFrame)
            return;
        if (!writeNow({}, message, static_cast<int>(std::max<std::int64_t>(due, 0)))) {
            if (message.size() <= jack_midi_max_event_size(m_buffer))
                return;  // the buffer is full: the next block
            m_dropped.fetch_add(1, std::memory_order_relaxed);
            m_ownQueue.pop();
            continue;
        }
        // m_lastTime is the frame really used, which writeNow() may have moved past due. Three
        // bytes written at frame 47 of a block starting at 1024 keep the cable busy until 1024 +
        // 47 + 47 = 1118, at 48000 frames a second.
        m_cableFreeAt = m_blockStart + m_lastTime + cableFrames(message.size(), m_sampleRate);
        m_ownQueue.pop();
    }
}

// ---- the output ----

JackMidiOutput::JackMidiOutput(Sequencer& sequencer, JackMidiSink& sink, std::string target)
    : PortOutput(driver, std::move(target)), m_sequencer(sequencer), m_sink(sink)
{
}

std::unique_ptr<JackMidiOutput> JackMidiOutput::open(Sequencer& sequencer, JackMidiSink& sink,
                                                     const std::string& target)
{
    // Owned from the start, so that a throw further down runs the destructor, which closes a
    // client already opened.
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
    sink.setSampleRate(output->m_sampleRate);
    // The port, the sample rate and the callbacks must be in place before jack_activate(), as
    // process() can run from then on. The raw pointer stays good when the unique_ptr is returned,
    // because the object itself does not move.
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
        // With the server gone there is nothing left to deactivate, but the client handle must
        // still be closed.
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
    // JACK does not empty the buffer between cycles. It is cleared even while held, or old events
    // could go out again.
    jack_midi_clear_buffer(buffer);
    // While held, the gate is not entered, so this return owes no leave(). The acquire pairs with
    // the release in endHold(): a callback that sees the hold lowered also sees what was done
    // before it.
    if (self.m_hold.load(std::memory_order_acquire) || !self.gate().enter())
        return 0;
    {
        const AudioBlockMark block;
        self.m_sink.setCycleBuffer(buffer);
        self.m_sequencer.process(static_cast<int>(frames), nullptr, nullptr);
        // JACK's buffer is good for this cycle only, so the sink must not keep it.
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
    // Missing covers two cases: no such port, and a MIDI input that is there but not connected.
    // connectable tells them apart, and is true only for the second.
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
    // The flag is lowered before the ports are looked at, so a change during the look raises it
    // again and is seen next time. With no change and less than a second gone, the answer comes
    // from the last look, without asking the server.
    if (!m_portsChanged.exchange(false) && now - m_lastLook < std::chrono::seconds(1))
        return m_state.load() == PortTargetState::Connected && !m_hold.load() ? PortVerdict::Play : PortVerdict::Hold;
    m_lastLook = now;

    bool connectable = false;
    PortTargetState state = lookAtTarget(connectable);
    bool heldNow = false;
    if (state != PortTargetState::Connected) {
        // The receiver went away: the song stands still at its place until it is back.
        if (!m_hold.load()) {
            // Raised before any attempt to connect, so that no new callback plays into a port that
            // has just been found unconnected.
            m_hold.store(true, std::memory_order_release);
            heldNow = true;
        }
        // Keeps the time of the first look that found the target unconnected; later looks leave it
        // alone until a connection resets it.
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

// An empty list means that a server runs but offers no MIDI inputs, which is not the same as
// nullopt.
std::optional<std::vector<std::string>> listJackMidiInputs()
{
    jack_status_t status{};
    jack_client_t* client = openClient("tonvik-ports", &status);
    if (!client)
        return std::nullopt;
    std::vector<std::string> names;
    // jack_get_ports() gives null when nothing matches, otherwise an array ended by a null
    // pointer. The names are copied before jack_free() releases it.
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
