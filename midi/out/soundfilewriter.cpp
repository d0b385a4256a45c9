#include "midi/out/soundfilewriter.h"

#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <csignal>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

namespace midi {

namespace {

constexpr SoundFileType soundFileTypes[] = {
    {SoundFormat::Wav, ".wav", 44100},
    {SoundFormat::Flac, ".flac", 44100},
    {SoundFormat::Ogg, ".ogg", 44100},
    {SoundFormat::Opus, ".opus", 48000},
    {SoundFormat::Mp3, ".mp3", 44100},
};

// A plain WAV file's header before its samples: RIFF, WAVE, a 16-byte fmt chunk, data.
constexpr std::uint64_t wavHeaderBytes = 44;
constexpr std::uint64_t wavBytesPerFrame = 4;
// The RIFF chunk's size counts everything after its first 8 bytes in 32 bits.
constexpr std::uint64_t riffLimit = std::uint64_t{UINT32_MAX} + 8;

int sndfileFormat(SoundFormat format, std::uint64_t maxFrames)
{
    switch (format) {
    case SoundFormat::Wav:
        // RF64 with libsndfile's downgrade to WAV would write WAVE_FORMAT_EXTENSIBLE and a
        // JUNK chunk, which older tools refuse: the choice is made here, from the length.
        return (wavNeedsRf64(maxFrames) ? SF_FORMAT_RF64 : SF_FORMAT_WAV) | SF_FORMAT_PCM_16;
    case SoundFormat::Flac:
        return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    case SoundFormat::Ogg:
        return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    case SoundFormat::Opus:
        return SF_FORMAT_OGG | SF_FORMAT_OPUS;
    case SoundFormat::Mp3:
        return SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
    }
    return 0;
}

std::string lowerCase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The temporary files being written, for the signal handler to remove: a fixed table, since
// a handler may not allocate or lock. A slot is free (0), being filled or emptied (1), or
// holds a path (2).
constexpr int tempSlotCount = 64;
struct TempSlot {
    std::atomic<int> state{0};
    char path[PATH_MAX];
};
TempSlot tempSlots[tempSlotCount];

// Claims a slot and writes the temporary file's name template into it, for mkstemp to fill
// in place; nullptr when every slot is taken (that file is then not removed on a signal).
TempSlot* claimTempSlot(const std::string& pathTemplate)
{
    if (pathTemplate.size() >= PATH_MAX)
        return nullptr;
    for (TempSlot& slot : tempSlots) {
        int free = 0;
        if (slot.state.compare_exchange_strong(free, 1)) {
            std::memcpy(slot.path, pathTemplate.c_str(), pathTemplate.size() + 1);
            return &slot;
        }
    }
    return nullptr;
}

void releaseTempSlot(TempSlot* slot)
{
    if (slot)
        slot->state.store(0);
}

// Removes every temporary file being written, then ends the program as the signal would
// have: with its default action, raised again once the handler returns.
void removeTempFilesAndDie(int signalNumber)
{
    const int savedErrno = errno;
    for (TempSlot& slot : tempSlots)
        if (slot.state.load() == 2)
            ::unlink(slot.path);
    ::signal(signalNumber, SIG_DFL);
    ::raise(signalNumber);
    errno = savedErrno;
}

} // namespace

void removeUnfinishedSoundFilesOnSignals()
{
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction previous {};
        if (::sigaction(signalNumber, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN)
            continue;  // ignored on purpose (nohup, a background job of a script): left so
        struct sigaction action {};
        action.sa_handler = removeTempFilesAndDie;
        sigemptyset(&action.sa_mask);
        ::sigaction(signalNumber, &action, nullptr);
    }
}

// libsndfile's file operations, on the writer's descriptor. A write that fails is kept in
// m_ioError, whatever libsndfile then makes of it.
// libsndfile sees the file from m_start on: an ID3v2 tag written before it stays out of its
// sight, and its seeks back to the stream's start (for MP3's info frame) land after the tag.
SF_VIRTUAL_IO SoundFileWriter::fileIo = {
    [](void* selfData) -> sf_count_t {
        auto* self = static_cast<SoundFileWriter*>(selfData);
        struct stat status {};
        return ::fstat(self->m_fd, &status) == 0 ? status.st_size - self->m_start : -1;
    },
    [](sf_count_t offset, int whence, void* selfData) -> sf_count_t {
        auto* self = static_cast<SoundFileWriter*>(selfData);
        const off_t at = ::lseek(self->m_fd, whence == SEEK_SET ? offset + self->m_start : offset, whence);
        return at < 0 ? at : at - self->m_start;
    },
    [](void* data, sf_count_t count, void* self) -> sf_count_t {
        const ssize_t got = ::read(static_cast<SoundFileWriter*>(self)->m_fd, data, static_cast<std::size_t>(count));
        return got < 0 ? 0 : got;
    },
    [](const void* data, sf_count_t count, void* selfData) -> sf_count_t {
        auto* self = static_cast<SoundFileWriter*>(selfData);
        const auto* bytes = static_cast<const char*>(data);
        sf_count_t done = 0;
        while (done < count) {
            const ssize_t wrote = ::write(self->m_fd, bytes + done, static_cast<std::size_t>(count - done));
            if (wrote < 0 && errno == EINTR)
                continue;
            if (wrote <= 0) {
                if (self->m_ioError == 0)
                    self->m_ioError = wrote < 0 ? errno : ENOSPC;
                break;
            }
            done += wrote;
        }
        return done;
    },
    [](void* selfData) -> sf_count_t {
        auto* self = static_cast<SoundFileWriter*>(selfData);
        const off_t at = ::lseek(self->m_fd, 0, SEEK_CUR);
        return at < 0 ? at : at - self->m_start;
    },
};

std::string SoundFileWriter::ioProblem() const
{
    return m_ioError != 0 ? std::strerror(m_ioError) : std::string();
}

bool wavNeedsRf64(std::uint64_t frames)
{
    return frames > (riffLimit - wavHeaderBytes) / wavBytesPerFrame;
}

bool canWriteSoundFormat(SoundFileType type)
{
    SF_INFO info{};
    info.samplerate = type.sampleRate;
    info.channels = 2;
    info.format = sndfileFormat(type.format, 0);
    return sf_format_check(&info) == SF_TRUE;
}

SoundFileType soundFileTypeFor(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    const std::string name = lowerCase(path.substr(slash == std::string::npos ? 0 : slash + 1));
    std::string known;
    for (const SoundFileType& type : soundFileTypes) {
        const std::string extension = type.extension;
        if (name.size() > extension.size() && name.ends_with(extension))
            return type;
        known += (known.empty() ? "" : ", ") + extension;
    }
    throw SoundFileError("Cannot tell the sound format from the name " + path +
                         ": it must end in one of " + known);
}

SoundFileWriter::SoundFileWriter(const std::string& path, SoundFileType type, std::uint64_t maxFrames)
    : m_path(path)
{
    std::string name = path + ".tmp-XXXXXX";
    TempSlot* slot = claimTempSlot(name);
    m_fd = ::mkstemp(slot ? slot->path : name.data());
    if (m_fd < 0) {
        const int error = errno;
        releaseTempSlot(slot);
        throw SoundFileError("Cannot write " + path + ": " + std::strerror(error));
    }
    if (slot) {
        name = slot->path;
        slot->state.store(2);
    }
    m_tempSlot = slot;
    m_tempPath = name;
    // mkstemp makes the file private; the finished file gets the usual permissions.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(m_fd, 0666 & ~mask);

    SF_INFO info{};
    info.samplerate = type.sampleRate;
    info.channels = 2;
    info.format = sndfileFormat(type.format, maxFrames);
    // Every byte goes through fileIo(), which notes a write that fails: libsndfile's coders
    // do not all look at what their writes return (its MP3 coder, for one, says nothing of
    // a full disk), so its word alone cannot tell a complete file.
    m_file = sf_open_virtual(&fileIo, SFM_WRITE, &info, this);
    if (!m_file)
        fail(ioProblem().empty() ? sf_strerror(nullptr) : ioProblem());
    sf_command(m_file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    m_tagsAtEnd = type.format == SoundFormat::Wav;
    m_id3v2 = type.format == SoundFormat::Mp3;
    if (type.format == SoundFormat::Wav && !wavNeedsRf64(maxFrames))
        m_frameLimit = (riffLimit - wavHeaderBytes) / wavBytesPerFrame;
}

void SoundFileWriter::setTags(const std::string& title, const std::string& artist)
{
    m_title = title;
    m_artist = artist;
    if (!m_tagsAtEnd)
        writeTags();
}

void SoundFileWriter::writeTags()
{
    if (m_id3v2) {
        writeId3v2();
        return;
    }
    // A type without tags refuses them; the sound is written all the same.
    if (!m_title.empty())
        sf_set_string(m_file, SF_STR_TITLE, m_title.c_str());
    if (!m_artist.empty())
        sf_set_string(m_file, SF_STR_ARTIST, m_artist.c_str());
}

namespace {

// A 28-bit size as ID3v2.4 writes it: seven bits a byte, the high bit clear.
void appendSyncsafe(std::string& to, std::size_t size)
{
    for (int shift = 21; shift >= 0; shift -= 7)
        to += static_cast<char>((size >> shift) & 0x7F);
}

} // namespace

// libsndfile hands MP3 tags to LAME as ID3v1 text, which is Latin-1 and at most 30 bytes a
// field: the title and artist go instead into an ID3v2.4 tag of UTF-8 text frames, written
// here before the MPEG stream, which then starts after it.
void SoundFileWriter::writeId3v2()
{
    if (m_title.empty() && m_artist.empty())
        return;
    if (m_frames > 0 || ::lseek(m_fd, 0, SEEK_END) != 0)
        fail("the tags come before the sound");
    std::string frames;
    for (const auto& [id, text] : {std::pair{"TIT2", &m_title}, std::pair{"TPE1", &m_artist}}) {
        if (text->empty())
            continue;
        frames += id;
        appendSyncsafe(frames, text->size() + 1);
        frames += std::string(2, '\0');  // flags
        frames += '\x03';                  // UTF-8
        frames += *text;
    }
    std::string tag = std::string("ID3\x04\x00\x00", 6);
    appendSyncsafe(tag, frames.size());
    tag += frames;
    std::size_t done = 0;
    while (done < tag.size()) {
        const ssize_t wrote = ::write(m_fd, tag.data() + done, tag.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            fail(wrote < 0 ? std::strerror(errno) : std::strerror(ENOSPC));
        done += static_cast<std::size_t>(wrote);
    }
    m_start = static_cast<std::int64_t>(tag.size());
}

SoundFileWriter::~SoundFileWriter()
{
    discard();
}

void SoundFileWriter::discard()
{
    if (m_file)
        sf_close(m_file);
    m_file = nullptr;
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    if (!m_tempPath.empty())
        ::unlink(m_tempPath.c_str());
    m_tempPath.clear();
    releaseTempSlot(static_cast<TempSlot*>(m_tempSlot));
    m_tempSlot = nullptr;
}

void SoundFileWriter::fail(const std::string& what)
{
    discard();
    throw SoundFileError("Cannot write " + m_path + ": " + what);
}

void SoundFileWriter::write(std::span<const float> interleaved)
{
    const auto frames = static_cast<sf_count_t>(interleaved.size() / 2);
    if (static_cast<std::uint64_t>(frames) > m_frameLimit - m_frames)
        fail("the sound is longer than the 4 GiB a WAV file holds");
    if (sf_writef_float(m_file, interleaved.data(), frames) != frames || m_ioError != 0
        || sf_error(m_file) != SF_ERR_NO_ERROR)
        fail(ioProblem().empty() ? sf_strerror(m_file) : ioProblem());
    m_frames += static_cast<std::uint64_t>(frames);
}

void SoundFileWriter::finish()
{
    // A WAV file's tags follow its sound, where they still fit in its 4 GiB.
    constexpr std::uint64_t tagRoom = 4096;
    if (m_tagsAtEnd && m_frames * wavBytesPerFrame + wavHeaderBytes + tagRoom < riffLimit)
        writeTags();
    // Closing writes the headers (and, for the coded formats, the last pages).
    const int closed = sf_close(m_file);
    m_file = nullptr;
    if (closed != 0 || m_ioError != 0)
        fail(ioProblem().empty() ? sf_error_number(closed) : ioProblem());
    if (::fsync(m_fd) != 0)
        fail(std::strerror(errno));
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0)
        fail(std::strerror(errno));
    if (std::rename(m_tempPath.c_str(), m_path.c_str()) != 0)
        fail(std::strerror(errno));
    m_tempPath.clear();
    releaseTempSlot(static_cast<TempSlot*>(m_tempSlot));
    m_tempSlot = nullptr;
}

} // namespace midi
