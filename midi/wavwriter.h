#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <stdexcept>
#include <string>

namespace midi {

// A WAV file that could not be written. what() is plain words with no trailing ".".
class WavError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Writes a 16-bit stereo PCM WAV file. The sound goes to a temporary file beside the
// target, which finish() renames into place once it is complete; a writer destroyed
// before that removes it, so a failed render leaves no file behind.
class WavWriter {
public:
    WavWriter(const std::string& path, int sampleRate);  // throws WavError
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // Left and right samples in turn.
    void write(std::span<const std::int16_t> interleaved);
    void finish();

    std::uint64_t framesWritten() const { return m_dataBytes / 4; }

private:
    void writeHeader();
    [[noreturn]] void fail(const std::string& what);

    std::string m_path;
    std::string m_tempPath;
    std::FILE* m_file = nullptr;
    int m_sampleRate;
    std::uint64_t m_dataBytes = 0;
};

// Converts rendered samples (full scale ±1) to 16 bits, rounding and clipping, interleaved.
void toPcm16(std::span<const float> left, std::span<const float> right, std::span<std::int16_t> out);

} // namespace midi
