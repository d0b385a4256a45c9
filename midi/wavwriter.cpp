/*
 * Streams 16-bit stereo samples into a temporary file and moves it over the target at the end. The
 * constructor writes a header with a data size of zero, write() appends samples and counts their
 * bytes, and finish() rewrites the header from that count, then syncs, closes and renames. Once
 * the temporary file exists, errors go through fail(), which closes and removes it; after that, or
 * after finish(), m_file is null and neither may be called again.
 */
#include "midi/wavwriter.h"

#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace midi {

namespace {

// The RIFF size field holds 36 plus the data bytes in 32 bits, so the data may reach 4294967259
// bytes before that sum would wrap.
constexpr std::uint64_t maxDataBytes = 0xFFFF'FFFFull - 36;

// Lowest byte first: 44100 (0xAC44) in 4 bytes becomes 44 AC 00 00.
void putLe(std::array<unsigned char, 44>& header, std::size_t at, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        header[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

} // namespace

WavWriter::WavWriter(const std::string& path, int sampleRate) : m_path(path), m_sampleRate(sampleRate)
{
    std::string name = path + ".tmp-XXXXXX";
    const int fd = ::mkstemp(name.data());
    if (fd < 0)
        throw WavError("Cannot write " + path + ": " + std::strerror(errno));
    m_tempPath = name;
    // mkstemp makes the file private; the finished file gets the usual permissions.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    m_file = ::fdopen(fd, "wb");
    if (!m_file) {
        ::close(fd);
        fail(std::strerror(errno));
    }
    writeHeader();
}

WavWriter::~WavWriter()
{
    if (m_file)
        std::fclose(m_file);
    if (!m_tempPath.empty())
        ::unlink(m_tempPath.c_str());
}

// Does the destructor's cleanup itself, because a throw from the constructor runs no destructor.
// Clearing both members keeps a later destructor from closing or unlinking again. Callers'
// strerror(errno) text is already copied into what, so fclose() cannot change it.
void WavWriter::fail(const std::string& what)
{
    if (m_file)
        std::fclose(m_file);
    m_file = nullptr;
    if (!m_tempPath.empty())
        ::unlink(m_tempPath.c_str());
    m_tempPath.clear();
    throw WavError("Cannot write " + m_path + ": " + what);
}

void WavWriter::writeHeader()
{
    std::array<unsigned char, 44> header{};
    std::memcpy(&header[0], "RIFF", 4);
    putLe(header, 4, static_cast<std::uint32_t>(36 + m_dataBytes), 4);
    std::memcpy(&header[8], "WAVEfmt ", 8);
    putLe(header, 16, 16, 4);                                           // fmt chunk size
    putLe(header, 20, 1, 2);                                            // PCM
    putLe(header, 22, 2, 2);                                            // channels
    putLe(header, 24, static_cast<std::uint32_t>(m_sampleRate), 4);
    putLe(header, 28, static_cast<std::uint32_t>(m_sampleRate) * 4, 4); // bytes a second
    putLe(header, 32, 4, 2);                                            // bytes a frame
    putLe(header, 34, 16, 2);                                           // bits a sample
    std::memcpy(&header[36], "data", 4);
    putLe(header, 40, static_cast<std::uint32_t>(m_dataBytes), 4);
    if (std::fwrite(header.data(), 1, header.size(), m_file) != header.size())
        fail(std::strerror(errno));
}

void WavWriter::write(std::span<const std::int16_t> interleaved)
{
    const std::uint64_t bytes = interleaved.size_bytes();
    // Checked before writing, so the count never passes what the header can state.
    if (m_dataBytes + bytes > maxDataBytes)
        fail("the song is too long for a WAV file");
    // WAV samples are little-endian, as this machine's are.
    static_assert(std::endian::native == std::endian::little);
    if (std::fwrite(interleaved.data(), 1, bytes, m_file) != bytes)
        fail(std::strerror(errno));
    m_dataBytes += bytes;
}

void WavWriter::finish()
{
    if (std::fseek(m_file, 0, SEEK_SET) != 0)
        fail(std::strerror(errno));
    writeHeader();
    if (std::fflush(m_file) != 0 || ::fsync(::fileno(m_file)) != 0)
        fail(std::strerror(errno));
    const int closed = std::fclose(m_file);
    // fclose() ends the stream even when it reports an error, so the pointer goes first and fail()
    // cannot close it twice.
    m_file = nullptr;
    if (closed != 0)
        fail(std::strerror(errno));
    if (std::rename(m_tempPath.c_str(), m_path.c_str()) != 0)
        fail(std::strerror(errno));
    // The temporary name no longer exists; an empty path tells the destructor there is nothing to
    // remove.
    m_tempPath.clear();
}

// right needs at least left.size() samples and out twice that. 0.5 gives 16384; 1.0 scales to
// 32768, one too many for 16 bits, and is clipped to 32767.
void toPcm16(std::span<const float> left, std::span<const float> right, std::span<std::int16_t> out)
{
    for (std::size_t i = 0; i < left.size(); ++i) {
        for (int side = 0; side < 2; ++side) {
            const float value = (side == 0 ? left[i] : right[i]) * 32768.0f;
            const float clipped = value < -32768.0f ? -32768.0f : value > 32767.0f ? 32767.0f : value;
            out[2 * i + side] = static_cast<std::int16_t>(std::lrintf(clipped));
        }
    }
}

} // namespace midi
