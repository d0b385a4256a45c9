// Test helper for the launcher: writes its parent's process id and its arguments to a file.
//
//   argdump OUTFILE [ARG...]
//
// OUTFILE receives the parent's process id and a newline, then each ARG followed by a NUL.
// It is written as OUTFILE.part and renamed, so a reader sees all of it or nothing. Started
// without arguments, it writes to its own path with ".out" added (and records no ARG).
// With ARGDUMP_HOLD set in the environment it then waits (at most 20 s) for OUTFILE.release
// to exist and writes OUTFILE.done when it ends.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

int main(int argc, char** argv)
{
    const std::string out = argc >= 2 ? std::string(argv[1]) : std::string(argv[0]) + ".out";
    {
        std::ofstream file(out + ".part", std::ios::binary);
        file << getppid() << '\n';
        for (int i = 2; i < argc; ++i)
            file << argv[i] << '\0';
        if (!file)
            return 1;
    }
    std::error_code error;
    std::filesystem::rename(out + ".part", out, error);
    if (error)
        return 1;

    if (std::getenv("ARGDUMP_HOLD")) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!std::filesystem::exists(out + ".release") && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::ofstream(out + ".done") << "done\n";
    }
    return 0;
}
