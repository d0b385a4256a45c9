// The real MIDI files the tests carry (tests/data/midi), and a check that stops a test
// program with one message naming the folder when it is missing, instead of failing case by
// case or while the tests are being listed.
#pragma once

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace testdata {

inline std::filesystem::path midiDir()
{
    return TONVIK_TEST_MIDI;
}

inline std::string midiFile(const std::string& relative)
{
    return (midiDir() / relative).string();
}

// The files of a folder with the given extension, sorted by name. A missing folder gives an
// empty list, never an exception: test lists are built from this before main runs.
inline std::vector<std::filesystem::path> filesIn(const std::filesystem::path& folder, const std::string& extension)
{
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (it->path().extension() == extension)
            files.push_back(it->path());
    std::sort(files.begin(), files.end());
    return files;
}

// True when the data folder is there; otherwise says which folder is missing.
inline bool midiDirPresent()
{
    std::error_code error;
    if (std::filesystem::is_directory(midiDir() / "piano", error)
        && std::filesystem::is_directory(midiDir() / "suite", error))
        return true;
    std::fprintf(stderr, "The tests' MIDI files are missing: %s must hold piano/ and suite/\n",
                 midiDir().c_str());
    return false;
}

} // namespace testdata
