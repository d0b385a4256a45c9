// A JACK MIDI recorder for the end-to-end tests of the player's MIDI output, and the check
// of what it recorded against the song.
//
//   midi_recorder --record OUT
//       a JACK client "tonvik-recorder" with one MIDI input, "in"; writes every event it
//       receives to OUT as "SERVER FRAME HEX..." lines (SERVER counts the servers it has
//       been a client of: after the server goes away it waits for a new one and joins it
//       again), until SIGTERM or SIGINT. Between them, "# xrun FRAME" lines: the server
//       told of an xrun (a client, any client, was late) when its clock stood at about
//       FRAME; and "# skipped FRAME FRAMES" lines: the recorder's own callbacks missed
//       FRAMES frames before the cycle at FRAME (negative: the cycle started before the
//       one expected).
//   midi_recorder --sysex-song OUT BYTES
//       writes a short song (format 0) whose SysEx of BYTES bytes (F0 to F7) comes between
//       its notes, for the test that SysEx goes out whole
//   midi_recorder --check REC FILE [--rate R]
//       compares the recording of one server with the song FILE played from its start at
//       R frames a second (default: the server's rate, written in REC), and prints key:
//       value lines: events matched in order, the spread and drift of their times against
//       the tempo map, and whether the end left no note sounding and sent All Notes Off on
//       all 16 channels. Exit 1 when an event is missing or late by more than one period.
//       Around an xrun the server skipped some client's cycles, and what fell due then
//       arrives late at once: the events within xrunMargin of an xrun are left out of the
//       spread and drift (they must still arrive, in order), the spread is judged between
//       xruns only, and the drift over the whole song: a player that fell behind at an
//       xrun and stayed behind shows there. It prints how many xruns it saw.
//       The song is expected up to where the recording's last silence (Stop) begins: its
//       note-offs and controllers go at a MIDI cable's pace, some 80 ms after the song
//       stopped, and the song's events in that time were never due.
#include "midi/base/song.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <iostream>
#include <map>
#include <numeric>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

std::atomic<bool> quit{false};
void onSignal(int) { quit.store(true); }

// What the process callback hands the writer: a fixed ring of small records.
struct Record {
    std::uint32_t frame;
    std::uint32_t size;
    std::array<std::uint8_t, 16384> bytes;  // longer SysEx is cut here; the tests send none longer
};

struct Recorder {
    jack_client_t* client = nullptr;
    jack_port_t* port = nullptr;
    std::vector<Record> ring = std::vector<Record>(1 << 11);
    std::atomic<std::size_t> written{0};
    std::size_t read = 0;
    std::atomic<bool> gone{false};
    // Where the process callback expects the next cycle to start; what it missed goes to
    // the writer through skips, as the server's xruns do through xruns.
    bool started = false;
    jack_nframes_t nextCycle = 0;
    std::array<std::atomic<std::uint64_t>, 256> skips{};  // frame << 32 | frames missed
    std::atomic<std::size_t> skipsWritten{0};
    std::size_t skipsRead = 0;
    std::array<std::atomic<jack_nframes_t>, 256> xruns{};
    std::atomic<std::size_t> xrunsWritten{0};
    std::size_t xrunsRead = 0;
};

int process(jack_nframes_t frames, void* data)
{
    auto& recorder = *static_cast<Recorder*>(data);
    void* buffer = jack_port_get_buffer(recorder.port, frames);
    const jack_nframes_t start = jack_last_frame_time(recorder.client);
    if (recorder.started && start != recorder.nextCycle) {
        const std::size_t at = recorder.skipsWritten.load(std::memory_order_relaxed);
        recorder.skips[at % recorder.skips.size()].store(std::uint64_t{start} << 32 | (start - recorder.nextCycle));
        recorder.skipsWritten.store(at + 1, std::memory_order_release);
    }
    recorder.started = true;
    recorder.nextCycle = start + frames;
    const std::uint32_t count = jack_midi_get_event_count(buffer);
    std::size_t at = recorder.written.load(std::memory_order_relaxed);
    for (std::uint32_t i = 0; i < count; ++i) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, buffer, i) != 0)
            continue;
        Record& record = recorder.ring[at % recorder.ring.size()];
        record.frame = start + event.time;
        record.size = static_cast<std::uint32_t>(event.size);
        std::copy_n(event.buffer, std::min<std::size_t>(event.size, record.bytes.size()), record.bytes.begin());
        ++at;
    }
    recorder.written.store(at, std::memory_order_release);
    return 0;
}

void shutdown(void* data)
{
    static_cast<Recorder*>(data)->gone.store(true);
}

// JACK's notification thread: where the server's clock stands, for the writer.
int xrun(void* data)
{
    auto& recorder = *static_cast<Recorder*>(data);
    const std::size_t at = recorder.xrunsWritten.load(std::memory_order_relaxed);
    recorder.xruns[at % recorder.xruns.size()].store(jack_frame_time(recorder.client));
    recorder.xrunsWritten.store(at + 1, std::memory_order_release);
    return 0;
}

int record(const std::string& outFile)
{
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    std::ofstream out(outFile);
    int server = 0;
    while (!quit.load()) {
        Recorder recorder;
        jack_status_t status{};
        recorder.client = jack_client_open("tonvik-recorder", JackNoStartServer, &status);
        if (!recorder.client) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        ++server;
        recorder.port = jack_port_register(recorder.client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(recorder.client, process, &recorder);
        jack_on_shutdown(recorder.client, shutdown, &recorder);
        jack_set_xrun_callback(recorder.client, xrun, &recorder);
        out << "# server " << server << " rate " << jack_get_sample_rate(recorder.client) << " period "
            << jack_get_buffer_size(recorder.client) << "\n";
        jack_activate(recorder.client);
        std::cerr << "midi_recorder: recording (server " << server << ")\n";
        while (!quit.load() && !recorder.gone.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            for (const std::size_t xruns = recorder.xrunsWritten.load(std::memory_order_acquire);
                 recorder.xrunsRead < xruns; ++recorder.xrunsRead)
                out << "# xrun " << recorder.xruns[recorder.xrunsRead % recorder.xruns.size()].load() << '\n';
            for (const std::size_t skips = recorder.skipsWritten.load(std::memory_order_acquire);
                 recorder.skipsRead < skips; ++recorder.skipsRead) {
                const std::uint64_t skip = recorder.skips[recorder.skipsRead % recorder.skips.size()].load();
                // Signed: a cycle that started before the one expected reads as negative.
                out << "# skipped " << (skip >> 32) << ' ' << static_cast<std::int32_t>(skip & 0xFFFFFFFFu) << '\n';
            }
            const std::size_t written = recorder.written.load(std::memory_order_acquire);
            for (; recorder.read < written; ++recorder.read) {
                const Record& record = recorder.ring[recorder.read % recorder.ring.size()];
                out << server << ' ' << record.frame;
                char hex[4];
                for (std::uint32_t i = 0; i < std::min<std::uint32_t>(record.size, record.bytes.size()); ++i) {
                    std::snprintf(hex, sizeof hex, " %02x", record.bytes[i]);
                    out << hex;
                }
                out << '\n';
            }
            out.flush();
        }
        if (!recorder.gone.load())
            jack_deactivate(recorder.client);
        jack_client_close(recorder.client);
    }
    return 0;
}

// How far from an xrun, in periods either way, an event may be delayed by it: the cycles
// the server skipped, and the notice's own lateness on a busy machine.
constexpr std::int64_t xrunMargin = 8;

struct Received {
    std::int64_t frame;
    std::vector<std::uint8_t> bytes;
};

std::vector<std::uint8_t> bytesOf(const midi::Event& event, const midi::Song& song)
{
    if (event.status == 0xF0 || event.status == 0xF7) {
        std::vector<std::uint8_t> bytes;
        if (event.status == 0xF0)
            bytes.push_back(0xF0);
        const auto begin = song.sysexData.begin() + event.dataOffset;
        bytes.insert(bytes.end(), begin, begin + std::min<std::uint32_t>(event.dataLength, 16384 - 1));
        return bytes;
    }
    const int kind = event.status & 0xF0;
    if (kind == 0xC0 || kind == 0xD0)
        return {event.status, event.data1};
    return {event.status, event.data1, event.data2};
}

void writeVariable(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    std::uint8_t groups[5];
    int count = 0;
    do {
        groups[count++] = value & 0x7F;
        value >>= 7;
    } while (value);
    while (count-- > 0)
        out.push_back(static_cast<std::uint8_t>(groups[count] | (count ? 0x80 : 0)));
}

int writeSysexSong(const std::string& outFile, int bytes)
{
    if (bytes < 8)
        throw std::runtime_error("a SysEx needs 8 bytes at least");
    std::vector<std::uint8_t> track;
    auto event = [&](std::uint32_t delta, std::initializer_list<std::uint8_t> data) {
        writeVariable(track, delta);
        track.insert(track.end(), data);
    };
    event(0, {0xC0, 0});
    event(0, {0x90, 60, 100});
    event(96, {0x80, 60, 0});
    // The SysEx: F0, then the length of the rest, then a Roland header and data up to F7.
    writeVariable(track, 0);
    track.push_back(0xF0);
    writeVariable(track, static_cast<std::uint32_t>(bytes - 1));
    const std::uint8_t header[] = {0x41, 0x10, 0x42, 0x12, 0x40, 0x01, 0x30};
    track.insert(track.end(), std::begin(header), std::end(header));
    for (int i = 0; i < bytes - 9; ++i)
        track.push_back(static_cast<std::uint8_t>(i % 128));
    track.push_back(0xF7);
    event(0, {0x90, 64, 100});
    event(96, {0x80, 64, 0});
    event(0, {0xFF, 0x2F, 0x00});

    std::vector<std::uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k'};
    const auto length = static_cast<std::uint32_t>(track.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        file.push_back(static_cast<std::uint8_t>(length >> shift));
    file.insert(file.end(), track.begin(), track.end());
    std::ofstream(outFile, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                   static_cast<std::streamsize>(file.size()));
    return 0;
}

int check(const std::string& recFile, const std::string& songFile, int rate)
{
    std::ifstream in(recFile);
    std::vector<Received> received;
    std::vector<std::int64_t> xruns;  // the first server's, in frames
    int period = 0;
    int servers = 0;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        if (line.rfind("# xrun ", 0) == 0) {
            std::string hash, word;
            std::int64_t frame = 0;
            fields >> hash >> word >> frame;
            if (servers == 1)
                xruns.push_back(frame);
            continue;
        }
        if (line.rfind("# server", 0) == 0) {
            ++servers;
            std::string hash, word, server, rateWord, periodWord;
            int fileRate = 0;
            fields >> hash >> word >> server >> rateWord >> fileRate >> periodWord >> period;
            if (rate == 0)
                rate = fileRate;
            continue;
        }
        if (line.rfind('#', 0) == 0)
            continue;  // the recorder's own notes
        int server = 0;
        Received event;
        fields >> server >> event.frame;
        if (server != 1)
            break;  // the first server's recording only
        for (std::string hex; fields >> hex;)
            event.bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex, nullptr, 16)));
        received.push_back(std::move(event));
    }
    if (rate <= 0 || received.empty()) {
        std::cout << "FAIL: nothing recorded\n";
        return 1;
    }
    const midi::Song song = midi::readMidiFile(songFile);

    // Where the song stopped: the frame of Stop's first message. Its silence opens with the
    // note-offs of the notes still on (status 8n), then channel 0's sustain up (b0 40 00), the
    // first of its controllers. Without one, the song played to the last message heard.
    std::int64_t stoppedAt = received.back().frame + 1;
    for (std::size_t i = received.size(); i-- > 0;) {
        if (received[i].bytes != std::vector<std::uint8_t>{0xB0, 64, 0})
            continue;
        std::size_t first = i;
        while (first > 0 && received[first - 1].bytes.size() == 3 && (received[first - 1].bytes[0] & 0xF0) == 0x80)
            --first;
        stoppedAt = received[first].frame;
        break;
    }

    // Every event of the song, in order, among what arrived (between them the player's own
    // messages: the silence and reset before play, the note-offs at Stop).
    // Near an xrun (when the server's notice came, give or take xrunMargin) events may
    // arrive late by the cycles that were skipped; the rest are judged.
    std::sort(xruns.begin(), xruns.end());
    const std::int64_t margin = xrunMargin * period;
    const auto nearXrun = [&](std::int64_t frame) {
        const auto after = std::lower_bound(xruns.begin(), xruns.end(), frame - margin);
        return after != xruns.end() && *after <= frame + margin;
    };
    struct Judged {
        std::int64_t frame;
        std::int64_t ideal;
    };
    std::size_t next = 0;
    std::vector<Judged> judged;
    std::int64_t origin = -1;
    std::size_t matched = 0;
    std::size_t expected = 0;
    for (const midi::Event& event : song.events) {
        const std::int64_t ideal = event.timeNs / 1000 * rate / 1'000'000;
        if (origin >= 0 && origin + ideal >= stoppedAt)
            break;  // played no further
        ++expected;
        const std::vector<std::uint8_t> want = bytesOf(event, song);
        std::size_t at = next;
        while (at < received.size() && received[at].bytes != want)
            ++at;
        if (at == received.size())
            continue;  // missing: counted below
        // The song's start on the server's clock, from the first event no xrun delayed.
        if (origin < 0 && !nearXrun(received[at].frame))
            origin = received[at].frame - ideal;
        if (!nearXrun(received[at].frame))
            judged.push_back({received[at].frame, ideal});
        ++matched;
        next = at + 1;
    }
    if (judged.empty()) {
        std::cout << (matched ? "FAIL: every event of the song came near an xrun\n" : "FAIL: no event of the song arrived\n");
        return 1;
    }
    std::vector<double> offsetsMs;
    for (const Judged& event : judged)
        offsetsMs.push_back(double(event.frame - origin - event.ideal) * 1000.0 / rate);
    const auto [low, high] = std::minmax_element(offsetsMs.begin(), offsetsMs.end());
    // The spread of the events between two xruns (or the song's ends), at its widest.
    double spread = 0;
    for (std::size_t first = 0; first < judged.size();) {
        std::size_t last = first + 1;
        const auto xrunAfter = std::upper_bound(xruns.begin(), xruns.end(), judged[first].frame);
        while (last < judged.size() && (xrunAfter == xruns.end() || judged[last].frame < *xrunAfter))
            ++last;
        const auto [segmentLow, segmentHigh] = std::minmax_element(offsetsMs.begin() + static_cast<std::ptrdiff_t>(first),
                                                                   offsetsMs.begin() + static_cast<std::ptrdiff_t>(last));
        spread = std::max(spread, *segmentHigh - *segmentLow);
        first = last;
    }
    const std::size_t tenth = std::max<std::size_t>(offsetsMs.size() / 10, 1);
    const double head = std::accumulate(offsetsMs.begin(), offsetsMs.begin() + tenth, 0.0) / tenth;
    const double tail = std::accumulate(offsetsMs.end() - tenth, offsetsMs.end(), 0.0) / tenth;
    const double periodMs = period * 1000.0 / rate;

    // After the last message: every note ended, and All Notes Off on all 16 channels.
    std::map<int, int> sounding;
    std::array<bool, 16> allNotesOff{};
    for (const Received& event : received) {
        if (event.bytes.size() < 3)
            continue;
        const int kind = event.bytes[0] & 0xF0, channel = event.bytes[0] & 0x0F;
        if (kind == 0x90 && event.bytes[2] > 0) {
            sounding[channel * 128 + event.bytes[1]] = 1;
            allNotesOff[channel] = false;
        } else if (kind == 0x80 || kind == 0x90) {
            sounding.erase(channel * 128 + event.bytes[1]);
        } else if (kind == 0xB0 && (event.bytes[1] == 123 || event.bytes[1] == 120)) {
            for (auto it = sounding.begin(); it != sounding.end();)
                it = it->first / 128 == channel ? sounding.erase(it) : std::next(it);
            if (event.bytes[1] == 123)
                allNotesOff[channel] = true;
        }
    }
    const auto offChannels = std::count(allNotesOff.begin(), allNotesOff.end(), true);

    std::printf("rate: %d\nperiod_frames: %d\nevents_expected: %zu\nevents_matched: %zu\n", rate, period,
                expected, matched);
    std::printf("xruns: %zu\nevents_judged: %zu\n", xruns.size(), judged.size());
    std::printf("offset_min_ms: %.2f\noffset_max_ms: %.2f\nspread_ms: %.2f\ndrift_ms: %.2f\n", *low, *high, spread,
                tail - head);
    std::printf("notes_left_on: %zu\nall_notes_off_channels: %zd\n", sounding.size(), offChannels);
    int failed = 0;
    if (matched != expected) {
        std::printf("FAIL: %zu of %zu events did not arrive in order\n", expected - matched, expected);
        failed = 1;
    }
    if (spread > periodMs) {
        std::printf("FAIL: the events' times spread over %.2f ms%s, more than a period (%.2f ms)\n", spread,
                    xruns.empty() ? "" : " between two xruns", periodMs);
        failed = 1;
    }
    return failed;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.size() == 2 && args[0] == "--record")
            return record(args[1]);
        if (args.size() == 3 && args[0] == "--sysex-song")
            return writeSysexSong(args[1], std::stoi(args[2]));
        if ((args.size() == 3 || args.size() == 5) && args[0] == "--check")
            return check(args[1], args[2], args.size() == 5 && args[3] == "--rate" ? std::stoi(args[4]) : 0);
    } catch (const std::exception& error) {
        std::cerr << "midi_recorder: " << error.what() << "\n";
        return 1;
    }
    std::cerr << "usage: midi_recorder --record OUT | --sysex-song OUT BYTES | --check REC FILE [--rate R]\n";
    return 2;
}
