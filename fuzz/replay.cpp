// Replays files through a fuzz target without libFuzzer, so that the test run of every build
// feeds the checked-in corpus to the same checks as the fuzzer. Each argument is a file or a
// folder (read recursively); anything that is not a regular file is skipped. A failed check
// ends the program with a trap, after the name of the file it was reading.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

bool replay(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "Cannot read %s\n", path.c_str());
        return false;
    }
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::fprintf(stderr, "%s\n", path.c_str());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    std::size_t files = 0;
    bool ok = true;
    for (int i = 1; i < argc; ++i) {
        const fs::path root(argv[i]);
        if (fs::is_regular_file(root)) {
            ok = replay(root) && ok;
            ++files;
            continue;
        }
        if (!fs::is_directory(root)) {
            std::fprintf(stderr, "No file or folder %s\n", argv[i]);
            return 1;
        }
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            if (!entry.is_regular_file())
                continue;
            ok = replay(entry.path()) && ok;
            ++files;
        }
    }
    std::printf("%zu files replayed\n", files);
    return ok && files > 0 ? 0 : 1;
}
