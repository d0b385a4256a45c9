#include "playback/render.h"

#include "midi/base/song.h"
#include "midi/out/soundfilewriter.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <ostream>
#include <set>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;

// Where each song goes: OUTDIR/NAME.EXT by the song's own name without its extension; a
// name that an earlier song of the list took gets "-2", "-3", ... so that no song's file
// replaces another's of the same run.
std::vector<std::string> outputNames(const std::string& folder, const std::vector<std::string>& files,
                                     const std::string& extension)
{
    std::vector<std::string> names;
    std::set<std::string> used;
    for (const std::string& file : files) {
        std::string stem = fs::path(file).stem().string();
        if (stem.empty())
            stem = "song";
        std::string name = stem;
        for (int n = 2; used.contains(name); ++n)
            name = stem + "-" + std::to_string(n);
        used.insert(name);
        names.push_back((fs::path(folder) / (name + extension)).string());
    }
    return names;
}

// A failed song's lines as runRenderCommand says them, each naming the song: "tonvik: FILE:
// why" stays as it is, "tonvik: why" gets the song's name.
std::string namingTheSong(const std::string& said, const std::string& file)
{
    std::istringstream lines(said);
    std::string out;
    const std::string prefix = "tonvik: ";
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(prefix) && !line.starts_with(prefix + file + ": "))
            line = prefix + file + ": " + line.substr(prefix.size());
        out += line + "\n";
    }
    return out.empty() ? prefix + file + ": It could not be rendered\n" : out;
}

std::string timeText(double seconds)
{
    const auto whole = static_cast<long long>(seconds);
    char text[32];
    if (whole >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
    return text;
}

// The run's state, shared by the workers and the thread that prints the progress line.
class FolderRun {
public:
    FolderRun(std::ostream& err, bool showProgress, std::size_t songs)
        : m_err(err), m_shown(showProgress), m_done(songs)
    {
        for (auto& fraction : m_done)
            fraction.store(0);
    }

    void setFraction(std::size_t song, double done)
    {
        m_done[song].store(done, std::memory_order_relaxed);
        if (!m_synthMade.load(std::memory_order_relaxed))
            letOthersStart();
    }

    // FluidSynth sets up its shared tables with the first synthesiser it makes, unguarded
    // against a second one made meanwhile: the other workers start once the first has
    // rendered a block (or has found nothing to render).
    void letOthersStart()
    {
        std::lock_guard lock(m_lock);
        m_synthMade.store(true);
        m_changed.notify_all();
    }
    void waitForTheFirst()
    {
        std::unique_lock lock(m_lock);
        m_changed.wait(lock, [this] { return m_synthMade.load(); });
    }

    // `reported` goes to `report` (the plan's), `failure` to err; either may be empty.
    void finished(std::size_t song, const std::string& failure, const std::string& reported = {},
                  std::ostream* report = nullptr)
    {
        std::lock_guard lock(m_lock);
        m_done[song].store(1);
        ++m_finished;
        if (!failure.empty()) {
            clearLocked();
            m_err << failure << std::flush;
        }
        if (report && !reported.empty())
            *report << reported << std::flush;
        m_changed.notify_all();
    }

    // On the calling thread until every song has finished: the progress line a few times a
    // second where someone watches, else only the wait.
    void follow()
    {
        std::unique_lock lock(m_lock);
        const auto start = std::chrono::steady_clock::now();
        while (m_finished < m_done.size()) {
            if (m_shown)
                printLocked(std::chrono::steady_clock::now() - start);
            m_changed.wait_for(lock, std::chrono::milliseconds(250));
        }
        clearLocked();
    }

private:
    void printLocked(std::chrono::steady_clock::duration elapsed)
    {
        double sum = 0;
        for (const auto& fraction : m_done)
            sum += fraction.load(std::memory_order_relaxed);
        const double done = std::min(1.0, sum / static_cast<double>(m_done.size()));
        const double elapsedSeconds = std::chrono::duration<double>(elapsed).count();
        char text[128];
        int length = std::snprintf(text, sizeof text, "\rRendering %zu of %zu songs done, %3d%%", m_finished,
                                   m_done.size(), static_cast<int>(done * 100));
        if (done > 0 && elapsedSeconds >= 0.5 && length > 0 && static_cast<std::size_t>(length) < sizeof text)
            length += std::snprintf(text + length, sizeof text - static_cast<std::size_t>(length), ", %s left",
                                    timeText(elapsedSeconds * (1 - done) / done).c_str());
        const std::string line = std::string(text) + "  ";
        m_width = std::max(m_width, line.size() - 1);
        m_err << line << std::flush;
        m_printed = true;
    }
    void clearLocked()
    {
        if (m_printed)
            m_err << '\r' << std::string(m_width, ' ') << '\r' << std::flush;
        m_printed = false;
    }

    std::ostream& m_err;
    bool m_shown;
    std::vector<std::atomic<double>> m_done;  // each song's share done, 0 to 1
    std::atomic<bool> m_synthMade{false};
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::size_t m_finished = 0;
    bool m_printed = false;
    std::size_t m_width = 0;
};

} // namespace

int runRenderFolderCommand(const std::string& outFolder, const std::vector<std::string>& files,
                           const std::string& format, const std::string& soundFont, std::ostream& err,
                           bool showProgress, const RenderPlan& plan)
{
    midi::SoundFileType type{};
    try {
        type = midi::soundFileTypeFor("song." + format);
    } catch (const midi::SoundFileError&) {
        err << "tonvik: Unknown sound format '" << format << "': it is one of wav, flac, ogg, opus, mp3\n";
        return 1;
    }
    if (!midi::canWriteSoundFormat(type)) {
        err << "tonvik: This system's libsndfile cannot write " << format << " files\n";
        return 1;
    }
    std::error_code error;
    fs::create_directories(outFolder, error);
    if (error || !fs::is_directory(outFolder)) {
        err << "tonvik: Cannot make the folder " << outFolder << ": "
            << (error ? error.message() : std::string("a file of that name is in the way")) << "\n";
        return 1;
    }

    const std::vector<std::string> outFiles = outputNames(outFolder, files, type.extension);
    // The longest songs first, so that no worker is left with a long one at the end while
    // the others have nothing to do. A song that cannot be read counts as none: it fails at
    // once when its turn comes.
    std::vector<std::pair<std::int64_t, std::size_t>> order;
    for (std::size_t song = 0; song < files.size(); ++song) {
        std::int64_t lengthNs = 0;
        try {
            lengthNs = midi::readMidiFile(files[song]).info.lengthNs;
        } catch (const std::exception&) {
        }
        order.emplace_back(-lengthNs, song);
    }
    std::stable_sort(order.begin(), order.end());
    FolderRun run(err, showProgress, files.size());
    std::atomic<std::size_t> next{0};
    std::atomic<bool> allRendered{true};
    // One song a worker at a time: each renders through an engine of its own, and a song
    // takes one core.
    const std::size_t workers = std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), files.size());
    {
        std::vector<std::jthread> threads;
        for (std::size_t w = 0; w < workers; ++w) {
            threads.emplace_back([&, w] {
                if (w > 0)
                    run.waitForTheFirst();
                for (std::size_t turn = next++; turn < files.size(); turn = next++) {
                    const std::size_t song = order[turn].second;
                    std::ostringstream said;
                    // Each song's report (its loudness) on a line that names it, written
                    // whole, so that the workers' lines do not mix.
                    std::ostringstream reported;
                    RenderPlan songPlan = plan;
                    if (plan.report)
                        songPlan.report = &reported;
                    const int code = runRenderCommand(
                        outFiles[song], files[song], soundFont, said, false, songPlan,
                        [&run, song](std::uint64_t done, std::uint64_t total) {
                            run.setFraction(song, static_cast<double>(done) / static_cast<double>(std::max<std::uint64_t>(total, 1)));
                        });
                    if (code != 0)
                        allRendered.store(false);
                    run.finished(song, code == 0 ? std::string() : namingTheSong(said.str(), files[song]),
                                 reported.str().empty() ? std::string() : files[song] + ": " + reported.str(),
                                 plan.report);
                }
                if (w == 0)
                    run.letOthersStart();
            });
        }
        run.follow();
    }
    return allRendered.load() ? 0 : 1;
}
