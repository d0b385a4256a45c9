// The SoundFont chosen by the user may be anything a path names. A named pipe would block
// the check (and the window that asked) until a writer comes, so anything that is not a file
// is refused by its type before it is opened, with words that say what it is.
#include "midi/synth/synth.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <ostream>
#include <future>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace midi {
namespace {

namespace fs = std::filesystem;

struct PathCase {
    const char* label;
    std::function<std::string(const fs::path& dir)> make;  // makes the path in dir
    const char* what;
};

std::ostream& operator<<(std::ostream& out, const PathCase& c)
{
    return out << c.label;
}

class SoundFontPath : public testing::TestWithParam<PathCase> {
protected:
    void SetUp() override
    {
        m_dir = fs::path(testing::TempDir()) / ("tonvik_sf_" + std::to_string(::getpid()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    fs::path m_dir;
};

// Runs the check; should it block on the pipe all the same, opening the pipe for writing
// sets it free and the test fails instead of hanging.
std::string withoutBlocking(const std::string& path, const std::function<std::string()>& check)
{
    auto result = std::async(std::launch::async, check);
    if (result.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        ADD_FAILURE() << "the check blocked on " << path;
        // The check then reads the end of the pipe at once.
        const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            ::close(writer);
        result.wait();
    }
    return result.get();
}

TEST_P(SoundFontPath, IsRefusedByItsTypeWithoutBlocking)
{
    const PathCase& c = GetParam();
    const std::string path = c.make(m_dir);
    const std::string expected = "The SoundFont " + path + " is " + c.what;

    EXPECT_EQ(withoutBlocking(path, [&] { return soundFontHeaderProblem(path); }), expected);
    EXPECT_EQ(withoutBlocking(path, [&] { return soundFontProblem(path); }), expected);
    EXPECT_EQ(withoutBlocking(path,
                              [&] {
                                  try {
                                      return "found " + findSoundFont(path);
                                  } catch (const SynthError& error) {
                                      return std::string(error.what());
                                  }
                              }),
              expected);
    EXPECT_EQ(withoutBlocking(path,
                              [&] {
                                  try {
                                      Synth synth(path);
                                      return std::string("loaded");
                                  } catch (const SynthError& error) {
                                      return std::string(error.what());
                                  }
                              }),
              expected);
}

INSTANTIATE_TEST_SUITE_P(
    Synth, SoundFontPath,
    testing::Values(
        PathCase{"NamedPipe",
                 [](const fs::path& dir) {
                     const std::string path = (dir / "pipe.sf2").string();
                     EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
                     return path;
                 },
                 "a named pipe, not a file"},
        PathCase{"Folder",
                 [](const fs::path& dir) {
                     fs::create_directory(dir / "folder.sf2");
                     return (dir / "folder.sf2").string();
                 },
                 "a folder, not a file"},
        PathCase{"LinkToADevice",
                 [](const fs::path& dir) {
                     fs::create_symlink("/dev/zero", dir / "device.sf2");
                     return (dir / "device.sf2").string();
                 },
                 "a device, not a file"}),
    [](const auto& info) { return std::string(info.param.label); });

} // namespace
} // namespace midi
