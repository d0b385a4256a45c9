#include "midi/out/soundfilewriter.h"

#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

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

} // namespace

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
    m_fd = ::mkstemp(name.data());
    if (m_fd < 0)
        throw SoundFileError("Cannot write " + path + ": " + std::strerror(errno));
    m_tempPath = name;
    // mkstemp makes the file private; the finished file gets the usual permissions.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(m_fd, 0666 & ~mask);

    SF_INFO info{};
    info.samplerate = type.sampleRate;
    info.channels = 2;
    info.format = sndfileFormat(type.format, maxFrames);
    m_file = sf_open_fd(m_fd, SFM_WRITE, &info, SF_FALSE);
    if (!m_file)
        fail(sf_strerror(nullptr));
    sf_command(m_file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    m_tagsAtEnd = type.format == SoundFormat::Wav;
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
    // A type without tags refuses them; the sound is written all the same.
    if (!m_title.empty())
        sf_set_string(m_file, SF_STR_TITLE, m_title.c_str());
    if (!m_artist.empty())
        sf_set_string(m_file, SF_STR_ARTIST, m_artist.c_str());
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
    errno = 0;
    if (sf_writef_float(m_file, interleaved.data(), frames) != frames)
        fail(errno ? std::strerror(errno) : sf_strerror(m_file));
    m_frames += static_cast<std::uint64_t>(frames);
}

void SoundFileWriter::finish()
{
    // A WAV file's tags follow its sound, where they still fit in its 4 GiB.
    constexpr std::uint64_t tagRoom = 4096;
    if (m_tagsAtEnd && m_frames * wavBytesPerFrame + wavHeaderBytes + tagRoom < riffLimit)
        writeTags();
    // Closing writes the headers (and, for the coded formats, the last pages).
    errno = 0;
    const int closed = sf_close(m_file);
    m_file = nullptr;
    if (closed != 0)
        fail(errno ? std::strerror(errno) : sf_error_number(closed));
    if (::fsync(m_fd) != 0)
        fail(std::strerror(errno));
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0)
        fail(std::strerror(errno));
    if (std::rename(m_tempPath.c_str(), m_path.c_str()) != 0)
        fail(std::strerror(errno));
    m_tempPath.clear();
}

} // namespace midi
