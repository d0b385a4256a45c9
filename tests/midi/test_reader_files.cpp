// Reading from disk: the file is chosen by its content, never its name.
#include "midi/base/song.h"
#include "smfbuilder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using tonvik::test::Bytes;
using tonvik::test::SmfBuilder;

class ReaderFiles : public testing::Test {
protected:
    void SetUp() override
    {
        m_dir = std::filesystem::path(testing::TempDir()) /
                ("tonvik_reader_" + std::to_string(::getpid()) + "_" +
                 testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    std::string write(const std::string& name, const Bytes& bytes)
    {
        const auto path = m_dir / name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path.string();
    }

    static Bytes tune()
    {
        // Two tracks, 96 ticks a quarter at 0.75 s a quarter; the last event at tick 12345.
        SmfBuilder smf(1, 96);
        smf.track().text(0, 0x03, "Tune").tempo(0, 750000).end();
        smf.track().event(0, {0x90, 60, 64}).event(96, {0x80, 60, 0}).event(0, {0x90, 62, 0}).end(12249);
        return smf.build();
    }

    std::filesystem::path m_dir;
};

std::string errorOf(const std::string& path)
{
    try {
        midi::readMidiFile(path);
    } catch (const midi::MidiFileError& error) {
        return error.what();
    }
    return "accepted";
}

TEST_F(ReaderFiles, ChoosesByContentNotByName)
{
    const midi::Song song = midi::readMidiFile(write("music.txt", tune()));
    EXPECT_EQ(song.info.noteCount, 1u);
    EXPECT_EQ(errorOf(write("text.mid", Bytes{'h', 'e', 'l', 'l', 'o'})), "The file is not a MIDI file");
    EXPECT_EQ(errorOf(write("empty.mid", {})), "The file is empty");
    EXPECT_EQ(errorOf((m_dir / "missing.mid").string()), "The file does not exist");
    EXPECT_EQ(errorOf(m_dir.string()), "The path is a folder, not a file");
    // A sparse file: refused by its size before a byte of it is read.
    const auto huge = m_dir / "huge.mid";
    std::ofstream(huge).put('M');
    std::filesystem::resize_file(huge, std::uintmax_t{257} << 20);
    EXPECT_EQ(errorOf(huge.string()), "The file is too large for a MIDI file");
}

// An ordinary open of a named pipe waits for a writer, so the pipe must be refused by its
// type before anything blocks. Should the reader block all the same, opening the pipe for
// writing sets it free and the test fails instead of hanging.
TEST_F(ReaderFiles, RefusesPipesAndDevicesWithoutBlocking)
{
    const std::string pipe = (m_dir / "pipe.mid").string();
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    auto reading = std::async(std::launch::async, [&pipe] { return errorOf(pipe); });
    if (reading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "reading a named pipe blocked";
        const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
        reading.wait();
        ::close(writer);
    }
    EXPECT_EQ(reading.get(), "The path is a named pipe, not a file");
    EXPECT_EQ(errorOf("/dev/null"), "The path is a device, not a file");
    const auto link = m_dir / "device.mid";
    std::filesystem::create_symlink("/dev/zero", link);
    EXPECT_EQ(errorOf(link.string()), "The path is a device, not a file");
}

} // namespace
