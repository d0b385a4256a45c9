// Converts the music of DOS games to Standard MIDI with libWildMidi, loaded with dlopen the
// first time such a file is read, so that start-up and every other song never touch it.
#include "midi/base/gamemusic.h"

#include "midi/base/song.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <mutex>
#include <string>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace midi {

namespace {

// libWildMidi's calls used here, as its header (wildmidi_lib.h) declares them. The header
// itself is not included: it names a type `midi`, which is this program's namespace.
struct WildMidi {
    int (*convertBufferToMidi)(std::uint8_t* in, std::uint32_t inSize, std::uint8_t** out, std::uint32_t* size);
    int (*init)(const char* configFile, std::uint16_t rate, std::uint16_t mixerOptions);
    void* (*openBuffer)(std::uint8_t* buffer, std::uint32_t size);
    int (*getMidiOutput)(void* handle, std::int8_t** buffer, std::uint32_t* size);
    int (*close)(void* handle);
    int (*shutdown)();
    char* (*getError)();
};

constexpr const char* libraryName = "libWildMidi.so.2";

// The library, loaded once for the whole program; null when it cannot be, with the reason.
const WildMidi* wildMidi(std::string& why)
{
    static std::once_flag once;
    static WildMidi api{};
    static bool loaded = false;
    static std::string failure;
    std::call_once(once, [] {
        void* library = ::dlopen(libraryName, RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            failure = std::string("Reading it needs the library ") + libraryName +
                      " (the Debian package libwildmidi2), which cannot be loaded";
            return;
        }
        const auto find = [library](auto& function, const char* name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(::dlsym(library, name));
            return function != nullptr;
        };
        loaded = find(api.convertBufferToMidi, "WildMidi_ConvertBufferToMidi") && find(api.init, "WildMidi_Init") &&
                 find(api.openBuffer, "WildMidi_OpenBuffer") && find(api.getMidiOutput, "WildMidi_GetMidiOutput") &&
                 find(api.close, "WildMidi_Close") && find(api.shutdown, "WildMidi_Shutdown") &&
                 find(api.getError, "WildMidi_GetError");
        if (!loaded)
            failure = std::string("Reading it needs a newer ") + libraryName;
    });
    why = failure;
    return loaded ? &api : nullptr;
}

std::uint32_t le16(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    return std::uint32_t{bytes[offset]} | std::uint32_t{bytes[offset + 1]} << 8;
}

std::uint32_t le32(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    return le16(bytes, offset) | le16(bytes, offset + 2) << 16;
}

// Where the chunks of an HMP file begin: after a header of 0x308 bytes, or of 0x388 in the
// later version, whose signature goes on with "013195".
std::size_t hmpChunksStart(std::span<const std::uint8_t> bytes)
{
    return bytes.size() >= 14 && std::memcmp(bytes.data() + 8, "013195", 6) == 0 ? 0x388 : 0x308;
}

// The most tracks an HMP or HMI file may have; games use up to 32.
constexpr std::uint32_t maxGameTracks = 256;
// The fastest tick rate of an HMP or HMI file that is read; games use 60 or 120.
constexpr std::uint32_t maxTicksPerSecond = 10000;

// Checks what the library takes on trust, and tells the clock of the file's ticks.
int checkedTicksPerSecond(std::span<const std::uint8_t> bytes, SongFormat format)
{
    const std::string name = songFormatName(format);
    switch (format) {
    case SongFormat::Mus: {
        if (bytes.size() < 16)
            throw MidiFileError("The MUS file ends inside its header", bytes.size());
        const std::size_t scoreLength = le16(bytes, 4);
        const std::size_t scoreStart = le16(bytes, 6);
        if (scoreStart < 16 || scoreStart + scoreLength > bytes.size() || scoreLength == 0)
            throw MidiFileError("The MUS file's score lies outside the file", 6);
        return 140;
    }
    case SongFormat::Xmi:
        // The converter counts three of its ticks to each of the file's, which run at 120 Hz.
        return 360;
    case SongFormat::Hmp: {
        const std::size_t start = hmpChunksStart(bytes);
        if (bytes.size() < start)
            throw MidiFileError("The HMP file ends inside its header", bytes.size());
        const std::uint32_t tracks = le32(bytes, 48);
        const std::uint32_t rate = le32(bytes, 56);
        if (tracks == 0 || tracks > maxGameTracks)
            throw MidiFileError("The HMP file declares " + std::to_string(tracks) + " tracks", 48);
        if (rate == 0 || rate > maxTicksPerSecond)
            throw MidiFileError("The HMP file's tick rate (" + std::to_string(rate) + " a second) is not usable", 56);
        std::size_t offset = start;
        for (std::uint32_t i = 0; i < tracks; ++i) {
            if (bytes.size() - offset < 12)
                throw MidiFileError("The HMP file ends before its track " + std::to_string(i + 1), offset);
            const std::uint32_t length = le32(bytes, offset + 4);
            if (length < 15 || length > bytes.size() - offset)
                throw MidiFileError("The HMP file's track " + std::to_string(i + 1) + " lies outside the file", offset);
            // The library reads each track up to its end mark without looking at its length.
            const std::size_t end = offset + length;
            if (bytes[end - 3] != 0xFF || bytes[end - 2] != 0x2F || bytes[end - 1] != 0x00)
                throw MidiFileError("The HMP file's track " + std::to_string(i + 1) + " has no end", end);
            offset = end;
        }
        return static_cast<int>(rate);
    }
    case SongFormat::Hmi: {
        constexpr std::size_t tableStart = 370;
        if (bytes.size() <= tableStart)
            throw MidiFileError("The HMI file ends inside its header", bytes.size());
        const std::uint32_t rate = bytes[212];
        const std::uint32_t tracks = bytes[228];
        if (rate == 0)
            throw MidiFileError("The HMI file's tick rate is 0", 212);
        if (tracks == 0)
            throw MidiFileError("The HMI file has no tracks", 228);
        if (bytes.size() < tableStart + 4 * std::size_t{tracks})
            throw MidiFileError("The HMI file ends inside its list of tracks", bytes.size());
        for (std::uint32_t i = 0; i < tracks; ++i) {
            const std::size_t at = le32(bytes, tableStart + 4 * i);
            if (at > bytes.size() || bytes.size() - at < 0x5B + 3 || std::memcmp(bytes.data() + at, "HMI-MIDITRACK", 13) != 0)
                throw MidiFileError("The HMI file's track " + std::to_string(i + 1) + " lies outside the file",
                                    tableStart + 4 * i);
            const std::size_t header = le32(bytes, at + 0x57);
            if (header > bytes.size() - at - 3)
                throw MidiFileError("The HMI file's track " + std::to_string(i + 1) + " lies outside the file", at);
        }
        // The library reads every event of a track up to its end mark; a file that has none
        // anywhere cannot end.
        static constexpr std::uint8_t endMark[] = {0xFF, 0x2F, 0x00};
        if (std::search(bytes.begin() + tableStart, bytes.end(), std::begin(endMark), std::end(endMark)) == bytes.end())
            throw MidiFileError("The HMI file's tracks have no end", bytes.size());
        return static_cast<int>(rate);
    }
    default:
        break;
    }
    throw MidiFileError("The file is not " + name + " music", 0);
}

// What the child hands back: a status byte, then the MIDI file, or the library's message.
constexpr std::uint8_t childConverted = 0;
constexpr std::uint8_t childRefused = 1;

bool writeAll(int fd, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        const ssize_t done = ::write(fd, bytes, size);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        bytes += done;
        size -= static_cast<std::size_t>(done);
    }
    return true;
}

// The child's whole life: convert, write the answer, leave without running anything of the
// parent's (no exit handlers, no flushing of the parent's buffers).
[[noreturn]] void convertInChild(const WildMidi& api, std::span<const std::uint8_t> bytes, SongFormat format, int out)
{
    // The library prints its complaints (and, for HMP files, notes of its own) on stderr.
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
    }
    std::vector<std::uint8_t> input(bytes.begin(), bytes.end());
    std::uint8_t* smf = nullptr;
    std::uint32_t size = 0;
    bool converted = false;
    if (format == SongFormat::Mus || format == SongFormat::Xmi) {
        converted = api.convertBufferToMidi(input.data(), static_cast<std::uint32_t>(input.size()), &smf, &size) == 0;
    } else if (api.init("/dev/null", 44100, 0) == 0) {
        // An empty configuration: no instruments are needed to convert.
        if (void* handle = api.openBuffer(input.data(), static_cast<std::uint32_t>(input.size()))) {
            std::int8_t* output = nullptr;
            converted = api.getMidiOutput(handle, &output, &size) == 0;
            smf = reinterpret_cast<std::uint8_t*>(output);
            api.close(handle);
        }
    }
    if (converted && smf) {
        const std::uint8_t status = childConverted;
        ::_exit(writeAll(out, &status, 1) && writeAll(out, smf, size) ? 0 : 1);
    }
    const char* error = api.getError ? api.getError() : nullptr;
    const std::uint8_t status = childRefused;
    writeAll(out, &status, 1);
    if (error)
        writeAll(out, error, std::strlen(error));
    ::_exit(0);
}

// The library's message, as it words it ("Error (_WM_ParseNewXmi:316) Not an xmi file",
// "_WM_mus2midi:404: unrecognized event (80)"), without its place in its own code.
std::string libraryMessage(std::string text)
{
    const auto close = text.find(") ");
    if (text.rfind("Error (", 0) == 0 && close != std::string::npos)
        text = text.substr(close + 2);
    if (text.rfind("_WM_", 0) == 0) {
        const auto place = text.find(": ");
        if (place != std::string::npos)
            text = text.substr(place + 2);
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    return text;
}

// How long a conversion may take; a real song takes a few milliseconds.
constexpr std::chrono::seconds conversionTime{10};
// The largest MIDI file a conversion may give.
constexpr std::size_t maxConvertedBytes = std::size_t{64} << 20;

std::vector<std::uint8_t> convertApart(const WildMidi& api, std::span<const std::uint8_t> bytes, SongFormat format)
{
    const std::string name = songFormatName(format);
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0)
        throw MidiFileError("The " + name + " file cannot be converted: " + std::strerror(errno), 0);
    const pid_t child = ::fork();
    if (child < 0) {
        const int error = errno;
        ::close(pipe[0]);
        ::close(pipe[1]);
        throw MidiFileError("The " + name + " file cannot be converted: " + std::strerror(error), 0);
    }
    if (child == 0) {
        ::close(pipe[0]);
        convertInChild(api, bytes, format, pipe[1]);
    }
    ::close(pipe[1]);

    std::vector<std::uint8_t> answer;
    bool tooLarge = false;
    bool tooSlow = false;
    const auto deadline = std::chrono::steady_clock::now() + conversionTime;
    std::uint8_t buffer[65536];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            tooSlow = true;
            break;
        }
        pollfd wait{pipe[0], POLLIN, 0};
        const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            tooSlow = ready == 0;
            break;
        }
        const ssize_t got = ::read(pipe[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        if (answer.size() + static_cast<std::size_t>(got) > maxConvertedBytes + 1) {
            tooLarge = true;
            break;
        }
        answer.insert(answer.end(), buffer, buffer + got);
    }
    ::close(pipe[0]);
    if (tooSlow || tooLarge)
        ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }

    const std::string failed = "The " + name + " file cannot be converted to MIDI";
    if (tooSlow)
        throw MidiFileError(failed + ": the conversion took longer than " +
                                std::to_string(conversionTime.count()) + " seconds",
                            0);
    if (tooLarge)
        throw MidiFileError(failed + ": the music would be larger than 64 MB", 0);
    if (WIFSIGNALED(status) || answer.empty())
        throw MidiFileError(failed + ": the converter broke down on it", 0);
    if (answer.front() != childConverted) {
        const std::string why = libraryMessage(std::string(answer.begin() + 1, answer.end()));
        throw MidiFileError(failed + (why.empty() ? std::string() : ": " + why), 0);
    }
    answer.erase(answer.begin());
    return answer;
}

} // namespace

namespace {

// The library reads only a whole XMI file, a catalogue of sequences: a sequence alone
// (FORM XMID) or a catalogue without its directory (CAT XMID) is put into one.
std::vector<std::uint8_t> xmiCatalogue(std::span<const std::uint8_t> bytes)
{
    const auto tag = [](std::vector<std::uint8_t>& to, const char* text) { to.insert(to.end(), text, text + 4); };
    const auto be32 = [](std::vector<std::uint8_t>& to, std::size_t value) {
        for (int shift = 24; shift >= 0; shift -= 8)
            to.push_back(static_cast<std::uint8_t>(value >> shift));
    };
    std::vector<std::uint8_t> file;
    tag(file, "FORM");
    be32(file, 14);
    tag(file, "XDIR");
    tag(file, "INFO");
    be32(file, 2);
    file.insert(file.end(), {1, 0});  // one sequence
    if (std::memcmp(bytes.data(), "FORM", 4) == 0) {
        tag(file, "CAT ");
        be32(file, 4 + bytes.size());
        tag(file, "XMID");
    }
    file.insert(file.end(), bytes.begin(), bytes.end());
    return file;
}

} // namespace

ConvertedSong convertGameSong(std::span<const std::uint8_t> bytes, SongFormat format)
{
    const std::string name = songFormatName(format);
    if (!isGameFormat(format))
        throw MidiFileError("The file is not a game's music", 0);
    if (bytes.size() > maxGameSongBytes)
        throw MidiFileError("The " + name + " file is too large: game music of more than 16 MB is not read", 0);
    ConvertedSong song;
    song.ticksPerSecond = checkedTicksPerSecond(bytes, format);
    std::string why;
    const WildMidi* api = wildMidi(why);
    if (!api)
        throw MidiFileError("The file is " + name + " music. " + why, 0);
    if (format == SongFormat::Xmi && !(bytes.size() >= 12 && std::memcmp(bytes.data() + 8, "XDIR", 4) == 0))
        song.smf = convertApart(*api, xmiCatalogue(bytes), format);
    else
        song.smf = convertApart(*api, bytes, format);
    return song;
}

} // namespace midi
