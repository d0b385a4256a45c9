// Start-up to first sound: records a PulseAudio source (the sink's monitor) with parec,
// starts a program once the recording runs steadily, and measures how long after the
// program's start its first sound reaches the sink. The time is read off the recording's
// own clock (frames recorded since the program started), so how late the reader wakes up
// does not count. The program is ended (SIGTERM, then SIGKILL) once it has sounded.
//
//   first_sound [--source NAME] [--threshold N] [--timeout S] -- COMMAND [ARG...]
//       NAME: the source to record (@DEFAULT_MONITOR@); N: the first sample above N of
//       32767 counts as sound (64); S: give up after S seconds (20).
//       Prints "first_sound_ms: X" (and when the reader saw it, "seen_ms: Y"); exit 1 when
//       no sound came, or the program ended first.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int sampleRate = 44100;
constexpr int bytesPerFrame = 4;  // s16le, stereo

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Starts argv with stdout going to stdoutFd (-1: /dev/null) and stderr to /dev/null.
pid_t spawn(const std::vector<std::string>& args, int stdoutFd)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdoutFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        std::cerr << "first_sound: cannot start " << args[0] << ": " << std::strerror(error) << "\n";
        return -1;
    }
    return pid;
}

void end(pid_t pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 200; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// The recording: reads what parec sends, counts frames and notes where sound is.
class Recorder {
public:
    Recorder(int fd, int threshold) : m_fd(fd), m_threshold(threshold) {}

    // Reads what arrives within timeoutMs. Returns false at the end of the stream.
    bool read(int timeoutMs)
    {
        pollfd pfd{m_fd, POLLIN, 0};
        if (poll(&pfd, 1, timeoutMs) <= 0)
            return true;
        const ssize_t count = ::read(m_fd, m_buffer.data() + m_pending, m_buffer.size() - m_pending);
        if (count <= 0)
            return false;
        const std::size_t bytes = m_pending + static_cast<std::size_t>(count);
        const std::size_t frames = bytes / bytesPerFrame;
        for (std::size_t i = 0; i < frames * 2; ++i) {
            std::int16_t sample;
            std::memcpy(&sample, m_buffer.data() + i * 2, 2);
            if (std::abs(static_cast<int>(sample)) > m_threshold) {
                const std::int64_t frame = m_frames + static_cast<std::int64_t>(i / 2);
                m_lastSoundFrame = frame;
                if (m_armed && m_firstSoundFrame < 0)
                    m_firstSoundFrame = frame;
            }
        }
        m_frames += static_cast<std::int64_t>(frames);
        m_pending = bytes - frames * bytesPerFrame;
        std::memmove(m_buffer.data(), m_buffer.data() + frames * bytesPerFrame, m_pending);
        return true;
    }
    // Reads everything already waiting in the pipe.
    void drain()
    {
        pollfd pfd{m_fd, POLLIN, 0};
        while (poll(&pfd, 1, 0) > 0 && read(0)) {
        }
    }
    // From now on, the first sound is noted.
    void arm() { m_armed = true; }

    std::int64_t frames() const { return m_frames; }
    // Frames since the last sound (all of them when there was none).
    std::int64_t quietFrames() const { return m_frames - m_lastSoundFrame - 1; }
    // The first sound after arm(), or -1.
    std::int64_t firstSoundFrame() const { return m_firstSoundFrame; }

private:
    int m_fd;
    int m_threshold;
    std::array<char, 1 << 16> m_buffer{};
    std::size_t m_pending = 0;
    std::int64_t m_frames = 0;
    std::int64_t m_lastSoundFrame = -1;
    std::int64_t m_firstSoundFrame = -1;
    bool m_armed = false;
};

} // namespace

int main(int argc, char** argv)
{
    std::string source = "@DEFAULT_MONITOR@";
    int threshold = 64;
    double timeoutSeconds = 20;
    std::vector<std::string> command;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << "first_sound: " << arg << " needs a value\n";
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--source")
            source = value();
        else if (arg == "--threshold")
            threshold = std::stoi(value());
        else if (arg == "--timeout")
            timeoutSeconds = std::stod(value());
        else if (arg == "--") {
            command.assign(argv + i + 1, argv + argc);
            break;
        } else {
            std::cerr << "first_sound: unknown option " << arg << "\n";
            return 2;
        }
    }
    if (command.empty()) {
        std::cerr << "usage: first_sound [--source NAME] [--threshold N] [--timeout S] -- COMMAND [ARG...]\n";
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);

    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        std::perror("first_sound: pipe");
        return 1;
    }
    const pid_t recorder = spawn({"parec", "--raw", "--format=s16le", "--rate=44100", "--channels=2",
                                  "--latency-msec=10", "--device=" + source},
                                 pipeFds[1]);
    close(pipeFds[1]);
    if (recorder < 0)
        return 1;
    Recorder recording(pipeFds[0], threshold);

    // Half a second of silence first: the stream has settled, and what the sink played
    // before (the end of an earlier run) is behind us.
    const auto settleStart = Clock::now();
    while (recording.quietFrames() < sampleRate / 2) {
        if (!recording.read(50) || msSince(settleStart) > 10000) {
            std::cerr << "first_sound: no half second of silence recorded from " << source << "\n";
            end(recorder);
            return 1;
        }
    }

    recording.drain();
    recording.arm();
    const std::int64_t startFrame = recording.frames();
    const auto start = Clock::now();
    const pid_t program = spawn(command, -1);
    if (program < 0) {
        end(recorder);
        return 1;
    }

    int result = 1;
    while (true) {
        if (!recording.read(5)) {
            std::cerr << "first_sound: the recording ended\n";
            break;
        }
        if (recording.firstSoundFrame() >= 0) {
            const double seenMs = msSince(start);
            const double firstMs = 1000.0 * double(recording.firstSoundFrame() - startFrame) / sampleRate;
            std::printf("first_sound_ms: %.1f\nseen_ms: %.1f\n", firstMs, seenMs);
            result = 0;
            break;
        }
        if (waitpid(program, nullptr, WNOHANG) == program) {
            std::cerr << "first_sound: " << command[0] << " ended before it sounded\n";
            end(recorder);
            return 1;
        }
        if (msSince(start) > timeoutSeconds * 1000) {
            std::cerr << "first_sound: no sound within " << timeoutSeconds << " s\n";
            break;
        }
    }
    end(program);
    end(recorder);
    close(pipeFds[0]);
    return result;
}
