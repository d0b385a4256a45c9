#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>

// libsndfile's handle type, declared as its own header declares it, so that users of this
// class need not include it.
typedef struct sf_private_tag SNDFILE;
struct SF_VIRTUAL_IO;

namespace midi {

// A sound file that cannot be written. what() is plain words with no trailing ".".
class SoundFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class SoundFormat { Wav, Flac, Ogg, Opus, Mp3 };

struct SoundFileType {
    SoundFormat format;
    const char* extension;  // lower case, with its dot
    int sampleRate;         // what the format takes: Opus knows no 44.1 kHz
};

// The type a file name's extension names, in any letter case. Throws SoundFileError that
// lists the extensions known.
SoundFileType soundFileTypeFor(const std::string& path);

// Whether this libsndfile writes the format (a build without MP3 or Opus does not).
bool canWriteSoundFormat(SoundFileType type);

// Writes a stereo sound file through libsndfile: WAV as 16-bit PCM, FLAC of 16 bits, Ogg
// Vorbis, Ogg Opus or MP3. A WAV file is plain RIFF/WAVE PCM (format tag 1, no extra chunks,
// which every tool reads) unless the frames it is to hold pass 4 GiB; only then is it RF64.
// The sound
// goes to a temporary file in the target's folder, which finish() renames into place once it
// is complete; a writer destroyed before that removes it, so a failed render leaves no file
// and keeps the file that was there.
class SoundFileWriter {
public:
    // `maxFrames`: the most frames that will be written, which chooses between WAV and RF64.
    // Throws SoundFileError.
    SoundFileWriter(const std::string& path, SoundFileType type, std::uint64_t maxFrames);
    ~SoundFileWriter();
    SoundFileWriter(const SoundFileWriter&) = delete;
    SoundFileWriter& operator=(const SoundFileWriter&) = delete;

    // Left and right samples in turn, full scale ±1 (louder ones are clipped). A plain WAV
    // file takes no frames past its 4 GiB.
    void write(std::span<const float> interleaved);
    void finish();
    // The song's title and artist as the file's tags, where its type has them; before the
    // first write. Empty ones are left out. A WAV file gets them after its sound, so that
    // its data chunk still follows its fmt chunk at once.
    void setTags(const std::string& title, const std::string& artist);

    std::uint64_t framesWritten() const { return m_frames; }

private:
    static SF_VIRTUAL_IO fileIo;
    std::string ioProblem() const;
    [[noreturn]] void fail(const std::string& what);
    void discard();
    void writeTags();
    void writeId3v2();

    std::string m_path;
    std::string m_tempPath;
    int m_fd = -1;
    SNDFILE* m_file = nullptr;
    int m_ioError = 0;  // the errno of the first write that failed
    void* m_tempSlot = nullptr;  // where the signal handler finds the temporary file
    std::uint64_t m_frames = 0;
    std::uint64_t m_frameLimit = UINT64_MAX;
    bool m_tagsAtEnd = false;
    bool m_id3v2 = false;     // MP3: the tags as an ID3v2 tag of this class's own
    std::int64_t m_start = 0;  // where libsndfile's part of the file begins
    std::string m_title;
    std::string m_artist;
};

// On SIGINT, SIGTERM and SIGHUP (unless ignored), removes the temporary files of every
// writer still writing, then ends the program by the signal as it would have ended without
// this. For the tools that render, before they start.
void removeUnfinishedSoundFilesOnSignals();

// Whether a 16-bit stereo WAV file of this many frames needs RF64: its data and header
// pass what the RIFF header's 32-bit sizes can count.
bool wavNeedsRf64(std::uint64_t frames);

} // namespace midi
