#pragma once

// A JACK server of the test's own (the dummy backend, 48 kHz, 1024-frame periods) under a
// server name no one else uses, and a JACK client of the test's own with a port it can
// register, drop and connect as another program would. The server's own log goes to a file
// that the test can read.

#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace midi::test {

class PrivateJack {
public:
    PrivateJack()
    {
        static int count = 0;
        m_name = "tonvik-test-" + std::to_string(::getpid()) + "-" + std::to_string(++count);
        m_log = std::filesystem::temp_directory_path() / (m_name + ".log");
        // libjack's complaints while the server comes up say nothing the test needs.
        jack_set_error_function([](const char*) {});
        jack_set_info_function([](const char*) {});
        // Every client of this process goes to this server, and none starts one.
        ::setenv("JACK_DEFAULT_SERVER", m_name.c_str(), 1);
        ::setenv("JACK_NO_START_SERVER", "1", 1);
        ::setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);

        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 1, m_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&files, 1, 2);
        // Not realtime: a realtime server of a test run in parallel with the sanitizer
        // builds once refused the output's client ("No JACK server runs").
        const char* argv[] = {"jackd", "--no-realtime", "-n", m_name.c_str(), "-d", "dummy",
                              "-r", "48000", "-p", "1024", nullptr};
        const int spawned = ::posix_spawnp(&m_pid, "jackd", &files, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&files);
        if (spawned != 0) {
            m_pid = -1;
            return;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            jack_status_t status{};
            if (jack_client_t* probe = jack_client_open("tonvik-test-probe", JackNoStartServer, &status)) {
                jack_client_close(probe);
                m_running = true;
                return;
            }
            int exited = 0;
            if (::waitpid(m_pid, &exited, WNOHANG) == m_pid) {
                m_pid = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~PrivateJack()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            for (int i = 0; i < 100 && ::waitpid(m_pid, nullptr, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (::kill(m_pid, SIGKILL) == 0)
                ::waitpid(m_pid, nullptr, 0);
        }
        std::filesystem::remove(m_log);
    }
    PrivateJack(const PrivateJack&) = delete;
    PrivateJack& operator=(const PrivateJack&) = delete;

    bool running() const { return m_running; }
    // Lines the server has logged so far about connections: each connection it refuses
    // adds one ("... (dis)connection of A and B is not an input port", "JackGraphManager::
    // Connect different port types ..."). Other lines, such as a client late in a loaded
    // cycle, say nothing of what was asked, and come whenever the machine is busy.
    int connectionLines() const
    {
        std::ifstream in(m_log);
        int lines = 0;
        for (std::string line; std::getline(in, line);) {
            std::transform(line.begin(), line.end(), line.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            lines += line.find("connect") != std::string::npos;
        }
        return lines;
    }
    std::string log() const
    {
        std::ifstream in(m_log);
        return {std::istreambuf_iterator<char>(in), {}};
    }

private:
    std::string m_name;
    std::filesystem::path m_log;
    pid_t m_pid = -1;
    bool m_running = false;
};

// A client "tonvik-test" whose MIDI input "in" counts the events it receives and keeps the
// first of them with the server's frame they came at; "in" may first be made an audio port
// instead, to stand for a port of the wrong kind.
class TestClient {
public:
    TestClient()
    {
        jack_status_t status{};
        m_client = jack_client_open("tonvik-test", JackNoStartServer, &status);
        if (!m_client)
            return;
        jack_set_process_callback(m_client, &TestClient::process, this);
        jack_activate(m_client);
    }
    ~TestClient()
    {
        if (m_client) {
            jack_deactivate(m_client);
            jack_client_close(m_client);
        }
    }
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;

    bool open() const { return m_client != nullptr; }
    static constexpr const char* inPort = "tonvik-test:in";

    // "in" as a MIDI input that counts what arrives.
    bool addMidiInput()
    {
        jack_port_t* port = jack_port_register(m_client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        m_midiIn.store(port);
        return port != nullptr;
    }
    // "in" as an audio input, until dropAudioInput().
    bool addAudioInput()
    {
        m_audioIn = jack_port_register(m_client, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        return m_audioIn != nullptr;
    }
    void dropAudioInput()
    {
        jack_port_unregister(m_client, m_audioIn);
        m_audioIn = nullptr;
    }
    // Connects two ports as a patchbay would.
    bool connect(const std::string& from, const std::string& to)
    {
        return jack_connect(m_client, from.c_str(), to.c_str()) == 0;
    }
    bool connected(const std::string& from, const std::string& to) const
    {
        jack_port_t* port = jack_port_by_name(m_client, from.c_str());
        return port && jack_port_connected_to(port, to.c_str());
    }
    int events() const { return m_events.load(); }

    struct Heard {
        std::uint32_t frame = 0;  // the server's frame count when the message came
        std::size_t size = 0;
        std::uint8_t bytes[3] = {};  // the first three
    };
    // What has come so far, up to the first 64 K messages.
    std::vector<Heard> heard() const
    {
        const std::size_t count = std::min<std::size_t>(m_heardCount.load(std::memory_order_acquire), m_heard.size());
        return {m_heard.begin(), m_heard.begin() + static_cast<std::ptrdiff_t>(count)};
    }

private:
    static int process(jack_nframes_t frames, void* data)
    {
        auto& self = *static_cast<TestClient*>(data);
        jack_port_t* port = self.m_midiIn.load();
        if (!port)
            return 0;
        void* buffer = jack_port_get_buffer(port, frames);
        const std::uint32_t count = jack_midi_get_event_count(buffer);
        const jack_nframes_t start = jack_last_frame_time(self.m_client);
        std::size_t kept = self.m_heardCount.load(std::memory_order_relaxed);
        for (std::uint32_t i = 0; i < count && kept < self.m_heard.size(); ++i) {
            jack_midi_event_t event;
            if (jack_midi_event_get(&event, buffer, i) != 0)
                continue;
            Heard& heard = self.m_heard[kept++];
            heard.frame = start + event.time;
            heard.size = event.size;
            readPortBuffer(event, heard.bytes);
        }
        self.m_heardCount.store(kept, std::memory_order_release);
        self.m_events.fetch_add(static_cast<int>(count));
        return 0;
    }

    // The first three bytes of a message in the port's buffer. JACK runs this callback after
    // the player's, which wrote them, by waking each client in turn through the server, in
    // another process: ThreadSanitizer does not see that order, and tests/tsan.supp names
    // this function for it.
    static void readPortBuffer(const jack_midi_event_t& event, std::uint8_t* bytes)
    {
        std::copy_n(event.buffer, std::min<std::size_t>(event.size, 3), bytes);
    }

    jack_client_t* m_client = nullptr;
    std::atomic<jack_port_t*> m_midiIn{nullptr};
    jack_port_t* m_audioIn = nullptr;
    std::atomic<int> m_events{0};
    std::vector<Heard> m_heard = std::vector<Heard>(1 << 16);
    std::atomic<std::size_t> m_heardCount{0};
};

} // namespace midi::test
