// The engine with the real synthesiser: nothing is loaded or freed on the audio thread, each
// song sounds as on a fresh synthesiser, commands never cost the audio a block, and a pile of
// events at one instant is spread over several blocks.
#include "midi/audiothread.h"
#include "midi/out/audiooutput.h"
#include "midi/engine/engine.h"
#include "midi/synth/synthlog.h"
#include "support/testdata.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace midi {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string smallSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";
const std::string fullSoundFont = "/usr/share/sounds/sf2/FluidR3_GM.sf2";

// Waits for a condition, at most a generous while (a loaded machine, a sanitizer build).
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = 20s)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// What the synthesiser said on the audio thread that shows a sample loaded or freed there,
// or a line our log would print.
std::mutex watchLock;
std::set<std::string> pinnedNames;
std::vector<std::string> faults;

void watchAudioThread(int level, const char* message, bool fromAudioThread)
{
    if (!fromAudioThread)
        return;
    std::lock_guard lock(watchLock);
    const std::string text = message;
    const std::string selected = "Selected preset '";
    if (synthLogPrints(level, message) || text.rfind("Unloading sample", 0) == 0) {
        faults.push_back(text);
    } else if (text.rfind(selected, 0) == 0) {
        const std::string name = text.substr(selected.size(), text.rfind('\'') - selected.size());
        if (!pinnedNames.count(name))
            faults.push_back(text + " (not pinned: its samples load here)");
    }
}

TEST(Engine, TheAudioThreadNeitherLoadsNorFreesASampleInAnyFile)
{
    // The full General MIDI SoundFont: it has the bank variations that GS and XG songs select.
    if (!fs::exists(fullSoundFont))
        GTEST_SKIP() << "needs the package fluid-soundfont-gm";
    Engine engine({{fullSoundFont}, ""});
    Sequencer& sequencer = engine.sequencer();
    setSynthLogObserver(watchAudioThread);
    AudioThread audio(sequencer);
    std::vector<fs::path> files = testdata::filesIn(testdata::midiDir() / "piano", ".mid");
    for (const auto& file : testdata::filesIn(testdata::midiDir() / "suite", ".mid"))
        files.push_back(file);
    int played = 0;
    for (const auto& file : files) {
        try {
            engine.load(file.string());
        } catch (const MidiFileError&) {
            continue;
        }
        {
            std::lock_guard lock(watchLock);
            pinnedNames.clear();
            for (const auto& [bank, program] : engine.synth().pinnedPresets())
                pinnedNames.insert(engine.synth().presetName(bank, program));
        }
        // The first second, a pause and a resume, then a jump to the last second (whose
        // chase sends every program change and SysEx of the song), to the end.
        const std::int64_t second = Synth::sampleRate;
        sequencer.play();
        ASSERT_TRUE(eventually([&] { return sequencer.positionFrames() >= std::min(second, sequencer.lengthFrames()); }))
            << file;
        sequencer.pause();
        sequencer.resume();
        sequencer.seek(std::max<std::int64_t>(0, sequencer.lengthFrames() - second));
        ASSERT_TRUE(eventually([&] { return sequencer.mode() == SequencerMode::Stopped; })) << file;
        ++played;
    }
    engine.close();
    setSynthLogObserver(nullptr);
    EXPECT_GT(played, 70);
    std::lock_guard lock(watchLock);
    EXPECT_TRUE(faults.empty()) << faults.size() << " faults, the first: " << faults.front();
}

// Renders a whole song and three seconds after it, offline: by then the reverb of the
// release has died away and the next song starts from quiet.
std::vector<float> renderSong(Engine& engine, std::unique_ptr<Song> song)
{
    // At FluidSynth's own level, which the thresholds below are measured against, and far
    // from the limiter.
    engine.setGainDb(-Synth::defaultLevelDb);
    engine.load(std::move(song));
    Sequencer& sequencer = engine.sequencer();
    sequencer.play();
    std::vector<float> sound;
    std::vector<float> left(512), right(512);
    const std::int64_t frames = sequencer.lengthFrames() + 3 * Synth::sampleRate;
    for (std::int64_t done = 0; done < frames; done += 512) {
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        sequencer.process(512, left.data(), right.data());
        sound.insert(sound.end(), left.begin(), left.end());
    }
    return sound;
}

// A note on channel 1 after these settings; the song lasts a second.
std::unique_ptr<Song> songWith(const std::vector<std::vector<std::uint8_t>>& sysex, int bank, int program)
{
    auto song = std::make_unique<Song>();
    for (auto body : sysex) {
        body.push_back(0xF7);
        Event event;
        event.status = 0xF0;
        event.dataOffset = static_cast<std::uint32_t>(song->sysexData.size());
        event.dataLength = static_cast<std::uint32_t>(body.size());
        song->sysexData.insert(song->sysexData.end(), body.begin(), body.end());
        song->events.push_back(event);
    }
    song->events.push_back({0, 0, 0, 0xB0, 0, static_cast<std::uint8_t>(bank)});
    song->events.push_back({0, 0, 0, 0xC0, static_cast<std::uint8_t>(program), 0});
    song->events.push_back({10'000'000, 0, 0, 0x90, 69, 100});
    song->events.push_back({600'000'000, 0, 0, 0x80, 69, 0});
    song->info.lengthNs = 1'000'000'000;
    return song;
}

// The largest difference between two renders. The same song on a synthesiser that has played
// before differs by a trace of the effects' state (about 6e-4, -65 dB); another instrument
// differs by a large part of full scale (0.25 between the sine and the square lead).
float difference(const std::vector<float>& a, const std::vector<float>& b)
{
    if (a.size() != b.size())
        return 1.0f;
    float largest = 0.0f;
    for (std::size_t i = 0; i < a.size(); ++i)
        largest = std::max(largest, std::abs(a[i] - b[i]));
    return largest;
}

constexpr float sameSound = 0.005f;  // -46 dB

const std::vector<std::uint8_t> gmOn = {0x7E, 0x7F, 0x09, 0x01};
const std::vector<std::uint8_t> gsReset = {0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41};
const std::vector<std::uint8_t> xgOn = {0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00};

TEST(Engine, EverySongSoundsAsOnAFreshSynthesiser)
{
    if (!fs::exists(fullSoundFont))
        GTEST_SKIP() << "needs the package fluid-soundfont-gm";
    // Bank 8, program 80: "Sine Wave", a variation of the square lead.
    const std::vector<float> fresh = renderSong(*std::make_unique<Engine>(EngineOptions{{fullSoundFont}, ""}),
                                                songWith({}, 8, 80));

    for (const auto& before : {gmOn, xgOn}) {
        Engine engine({{fullSoundFont}, ""});
        renderSong(engine, songWith({before}, 0, 0));
        EXPECT_LT(difference(renderSong(engine, songWith({}, 8, 80)), fresh), sameSound)
            << "after a song that sent a System On";
    }

    Engine engine({{fullSoundFont}, ""});
    EXPECT_LT(difference(renderSong(engine, songWith({gmOn, gsReset}, 8, 80)), fresh), sameSound)
        << "GS Reset for device 16 is honoured";
    EXPECT_GT(difference(renderSong(engine, songWith({gmOn}, 8, 80)), fresh), 0.05f)
        << "GM mode ignores bank select: the square lead";
}

double rmsOf(const std::vector<float>& sound)
{
    double power = 0;
    for (const float sample : sound)
        power += double{sample} * sample;
    return std::sqrt(power / static_cast<double>(sound.size()));
}

TEST(Engine, TheListenersVolumeTakesTheSoundDownByItsSquareAndHoldsAcrossASoundFontSwitch)
{
    if (!fs::exists(fullSoundFont) || !fs::exists(smallSoundFont))
        GTEST_SKIP() << "needs the packages fluid-soundfont-gm and timgm6mb-soundfont";
    Engine engine({{smallSoundFont}, ""});
    const double full = rmsOf(renderSong(engine, songWith({}, 0, 0)));
    ASSERT_GT(full, 1e-3);
    for (const double volume : {0.5, 0.1}) {
        SCOPED_TRACE(volume);
        engine.setVolume(midi::hand::Volume::nearestLevel(volume));
        EXPECT_NEAR(rmsOf(renderSong(engine, songWith({}, 0, 0))) / full, volume * volume, 0.01);
    }
    engine.setVolume(midi::hand::Volume::nearestLevel(0.0));
    EXPECT_LT(rmsOf(renderSong(engine, songWith({}, 0, 0))), full * 1e-3) << "all but the glide down to it";

    engine.setVolume(midi::hand::Volume::nearestLevel(0.5));
    engine.setOutput({fullSoundFont});
    EXPECT_EQ(engine.synth().soundFontPath(), fullSoundFont);
    EXPECT_EQ(engine.synth().volume(), 0.5);
}

// Counts what it is given per block; its renderer always has a voice, so it is never idle.
class CountingSink : public EventSink, public Renderer {
public:
    void send(const Event&, std::span<const std::uint8_t>, int) override { ++m_sentInBlock; }
    void silence(int) override {}
    void releaseAll(int) override {}
    void render(int frames, float*, float*) override { renderedFrames += frames; }
    int activeVoices() const override { return 1; }

    int takeBlockCount()
    {
        const int count = m_sentInBlock;
        m_sentInBlock = 0;
        return count;
    }
    std::int64_t renderedFrames = 0;

private:
    int m_sentInBlock = 0;
};

// A pile of messages at one instant: controller changes, or note-ons.
std::unique_ptr<Song> pileAtOneInstant(int count, std::uint8_t kind = 0xB0)
{
    auto song = std::make_unique<Song>();
    for (int i = 0; i < count; ++i)
        song->events.push_back({0, 0, 0, static_cast<std::uint8_t>(kind | (i % 16)),
                                static_cast<std::uint8_t>(i % 128), 100});
    song->info.lengthNs = 10'000'000'000;
    return song;
}

TEST(Engine, APileOfEventsAtOneInstantSpreadsOverTheFollowingBlocks)
{
    CountingSink sink;
    Sequencer sequencer(sink, &sink, Synth::sampleRate);
    sequencer.setSong(pileAtOneInstant(100'000));
    sequencer.play();
    std::vector<float> left(1024), right(1024);
    const int budget = 1024 * Sequencer::eventsPerFrame;
    for (int block = 0; block < 3; ++block) {
        sequencer.process(1024, left.data(), right.data());
        EXPECT_EQ(sink.takeBlockCount(), budget) << "block " << block;
        EXPECT_EQ(sequencer.positionFrames(), 1024 * (block + 1)) << "the clock goes on";
    }
    // Stop is applied at once and nothing of the pile follows it.
    sequencer.stop();
    sequencer.process(1024, left.data(), right.data());
    EXPECT_EQ(sink.takeBlockCount(), 0);
    EXPECT_EQ(sequencer.mode(), SequencerMode::Stopped);
}

TEST(Engine, ALoopShorterThanABlockStaysWithinTheBlocksEvents)
{
    // A loop of a millisecond after a thousand settings, which each jump chases again; and a
    // loop of a single frame, which jumps back at every frame.
    const struct {
        int settings;
        LoopPoints loop;
    } cases[] = {{1000, {1'000'000, 2'000'000}}, {0, {0, 23'000}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings);
        CountingSink sink;
        Sequencer sequencer(sink, &sink, Synth::sampleRate);
        auto song = pileAtOneInstant(c.settings);
        song->info.loop = c.loop;
        sequencer.setSong(std::move(song));
        sequencer.setLooping(true);
        sequencer.play();
        sink.takeBlockCount();
        std::vector<float> left(1024), right(1024);
        const int budget = 1024 * Sequencer::eventsPerFrame;
        for (int block = 0; block < 20; ++block) {
            sequencer.process(1024, left.data(), right.data());
            EXPECT_LE(sink.takeBlockCount(), budget) << "block " << block;
            EXPECT_LE(sequencer.positionFrames(), Synth::sampleRate / 500);
        }
        EXPECT_GE(sequencer.loopCount(), 20u) << "a jump or more a block";
        sequencer.setLooping(false);
        for (int block = 0; block < 3; ++block)
            sequencer.process(1024, left.data(), right.data());
        EXPECT_GT(sequencer.positionFrames(), Synth::sampleRate / 500) << "on past the loop";
    }
}

TEST(Engine, NoteOnsBeyondWhatTheSynthCanSoundAreDropped)
{
    // A chord as large as the synth's polyphony passes whole.
    {
        CountingSink sink;
        Sequencer sequencer(sink, &sink, Synth::sampleRate);
        sequencer.setSong(pileAtOneInstant(static_cast<int>(Sequencer::noteOnBurst), 0x90));
        sequencer.play();
        std::vector<float> left(2048), right(2048);
        sequencer.process(2048, left.data(), right.data());
        EXPECT_EQ(sink.takeBlockCount(), Sequencer::noteOnBurst);
        EXPECT_EQ(sequencer.droppedNoteOns(), 0u);
    }
    // Black MIDI: 30,000 notes a second for two seconds. The note-ons that pass are the
    // burst and the steady rate; every note-off still goes.
    CountingSink sink;
    Sequencer sequencer(sink, &sink, Synth::sampleRate);
    auto song = std::make_unique<Song>();
    const int notes = 60'000;
    for (int i = 0; i < notes; ++i) {
        const std::int64_t at = std::int64_t{i} * 2'000'000'000 / notes;
        const auto key = static_cast<std::uint8_t>(i % 128);
        song->events.push_back({at, 0, 0, 0x90, key, 100});
        song->events.push_back({at + 1'000'000, 0, 0, 0x80, key, 0});
    }
    song->info.lengthNs = 2'010'000'000;
    sequencer.setSong(std::move(song));
    sequencer.play();
    std::vector<float> left(2048), right(2048);
    std::int64_t sent = 0;
    while (sequencer.mode() == SequencerMode::Playing) {
        sequencer.process(2048, left.data(), right.data());
        sent += sink.takeBlockCount();
    }
    const std::int64_t passed = sent - notes;  // every note-off was sent
    const std::int64_t expected = Sequencer::noteOnBurst + 2 * Sequencer::noteOnsPerSecond;
    EXPECT_NEAR(static_cast<double>(passed), static_cast<double>(expected), 0.02 * expected);
    EXPECT_EQ(sequencer.droppedNoteOns(), static_cast<std::uint64_t>(notes - passed));
}

TEST(Engine, CommandsFromAnotherThreadNeverCostTheAudioABlock)
{
    // The audio thread counts the frames it asks for; the renderer must get every one of
    // them, whatever the commands do meanwhile.
    CountingSink sink;
    Sequencer sequencer(sink, &sink, Synth::sampleRate);
    sequencer.setSong(pileAtOneInstant(5'000));
    sequencer.setClockRunning(true);
    std::atomic<bool> done{false};
    std::int64_t asked = 0;
    std::thread audio([&] {
        std::vector<float> left(256), right(256);
        while (!done.load()) {
            sequencer.process(256, left.data(), right.data());
            asked += 256;
        }
    });
    for (int i = 0; i < 400; ++i) {
        switch (i % 6) {
        case 0: sequencer.play(); break;
        case 1: sequencer.pause(); break;
        case 2: sequencer.resume(); break;
        case 3: sequencer.seek(i * 100); break;
        case 4: sequencer.stop(); break;
        default: sequencer.play(i * 50); break;
        }
    }
    done.store(true);
    audio.join();
    EXPECT_EQ(sink.renderedFrames, asked);
}

TEST(Engine, OpeningTheOutputLeavesTheEnvironmentAlone)
{
    // FluidSynth's PulseAudio driver would set the stream's role in the environment from the
    // thread that opens it, while other threads may read the environment.
    if (!fs::exists(smallSoundFont) || !std::getenv("PULSE_SERVER"))
        GTEST_SKIP() << "needs a PulseAudio server and the package timgm6mb-soundfont";
    unsetenv("PULSE_PROP_media.role");
    Engine engine({{smallSoundFont}, "pulseaudio"});
    try {
        engine.startOutput();
    } catch (const SynthError& error) {
        GTEST_SKIP() << error.what();
    }
    EXPECT_EQ(std::getenv("PULSE_PROP_media.role"), nullptr);
}

TEST(Engine, PlaysThroughItsPulseAudioStreamAndWakesItFromIdleForTheNextCommand)
{
    if (!fs::exists(smallSoundFont) || !std::getenv("PULSE_SERVER"))
        GTEST_SKIP() << "needs a PulseAudio server and the package timgm6mb-soundfont";
    Engine engine({{smallSoundFont}, "pulseaudio"});
    try {
        engine.startOutput();
    } catch (const SynthError& error) {
        GTEST_SKIP() << error.what();
    }
    ASSERT_EQ(engine.driverName(), "pulseaudio");
    engine.load(songWith({}, 0, 0));
    engine.setMediaTitle("A song");
    Sequencer& sequencer = engine.sequencer();
    sequencer.play();
    EXPECT_TRUE(eventually([&] { return sequencer.msOf(sequencer.positionFrames()) >= 200; }, 10s));
    sequencer.stop();
    // Once idle, the stream sleeps; the next command wakes it, and the song plays.
    ASSERT_TRUE(eventually([&] { return sequencer.idle(); }, 10s));
    std::this_thread::sleep_for(600ms);
    EXPECT_FALSE(engine.outputLost()) << "an idle stream counts as alive";
    const auto asked = std::chrono::steady_clock::now();
    sequencer.play(0);
    EXPECT_TRUE(eventually([&] { return sequencer.positionFrames() > 0; }, 10s));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s) << "the sleeping stream did not wake for Play";
    EXPECT_FALSE(engine.outputLost());
}

TEST(Engine, TellsAListenerAboutPlayAndTheEndOfTheSong)
{
    if (!fs::exists(smallSoundFont))
        GTEST_SKIP() << "needs the package timgm6mb-soundfont";
    Engine engine({{smallSoundFont}, "null"});
    std::atomic<int> told{0};
    engine.setStateListener([&] { told.fetch_add(1); });
    engine.startOutput();
    engine.load(songWith({}, 0, 0));
    EXPECT_EQ(engine.songInfo().lengthNs, 1'000'000'000);
    const int before = told.load();
    engine.sequencer().play(Synth::sampleRate / 2);
    ASSERT_TRUE(eventually([&] { return engine.endedCount() == 1; }));
    EXPECT_TRUE(eventually([&] { return told.load() >= before + 2; })) << "playing, then stopped at the end";
    EXPECT_EQ(engine.driverName(), "null");
    EXPECT_FALSE(engine.outputLost());
}

TEST(Engine, SwitchingTheSoundFontKeepsThePlaceAndTheModeAndLeavesNoNoteHanging)
{
    if (!fs::exists(smallSoundFont) || !fs::exists(fullSoundFont))
        GTEST_SKIP() << "needs the packages timgm6mb-soundfont and fluid-soundfont-gm";
    Engine engine({{smallSoundFont}, "null"});
    engine.startOutput();
    // An organ chord held across the first switch, then a note of its own.
    auto song = std::make_unique<Song>();
    song->events = {{0, 0, 0, 0xC0, 16, 0},
                    {0, 0, 0, 0x90, 60, 100},
                    {0, 0, 0, 0x90, 64, 100},
                    {2'500'000'000, 0, 0, 0x80, 60, 0},
                    {2'500'000'000, 0, 0, 0x80, 64, 0},
                    {3'500'000'000, 0, 0, 0x90, 67, 100},
                    {4'000'000'000, 0, 0, 0x80, 67, 0}};
    song->info.lengthNs = 4'200'000'000;
    engine.load(std::move(song));
    Sequencer& sequencer = engine.sequencer();
    const auto positionMs = [&] { return sequencer.msOf(sequencer.positionFrames()); };
    sequencer.play();
    ASSERT_TRUE(eventually([&] { return positionMs() >= 300; }));
    ASSERT_GT(engine.synth().activeVoices(), 0);

    // The new SoundFont loads while the song plays on; then the song goes on from where it
    // has come to.
    const std::int64_t before = positionMs();
    const auto switching = std::chrono::steady_clock::now();
    engine.setOutput({fullSoundFont, "", StartReset::GM});
    const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - switching).count();
    const std::int64_t after = positionMs();
    EXPECT_EQ(engine.soundFontPath(), fullSoundFont);
    EXPECT_EQ(engine.driverName(), "null");
    EXPECT_EQ(sequencer.mode(), SequencerMode::Playing);
    EXPECT_GE(after, before);
    EXPECT_LT(after, before + tookMs + 300) << "the song jumped";
    if (after < 3300) {
        EXPECT_EQ(engine.synth().activeVoices(), 0) << "a note from before the switch was struck again";
    }

    // Paused, it stays paused where it is, and plays on from there.
    ASSERT_TRUE(eventually([&] { return positionMs() >= 3600; }));
    ASSERT_GT(engine.synth().activeVoices(), 0) << "the note after the switch sounds";
    sequencer.pause();
    const std::int64_t pausedAt = sequencer.positionFrames();
    engine.setOutput({smallSoundFont, "", StartReset::GM});
    EXPECT_EQ(engine.soundFontPath(), smallSoundFont);
    EXPECT_EQ(sequencer.mode(), SequencerMode::Paused);
    EXPECT_EQ(sequencer.positionFrames(), pausedAt);
    ASSERT_TRUE(sequencer.resume());
    ASSERT_TRUE(eventually([&] { return engine.endedCount() == 1; }));
    EXPECT_GE(sequencer.positionFrames(), pausedAt);

    // Nothing hangs, on the synthesiser that plays or on those let go.
    EXPECT_TRUE(eventually([&] { return engine.synth().activeVoices() == 0 && !sequencer.fadingRenderer(); }, 5s));
}

TEST(Engine, LoopsEverySongWhileLoopingIsOnAndLeavesNoVoiceHangingAcrossTheJumps)
{
    if (!fs::exists(smallSoundFont))
        GTEST_SKIP() << "needs the package timgm6mb-soundfont";
    // An organ, which sounds for as long as a key is held: a note started inside the loop
    // ends only after the loop's end, at 900 ms.
    const auto organ = [](std::optional<LoopPoints> loop) {
        auto song = std::make_unique<Song>();
        song->events = {{0, 0, 0, 0xC0, 16, 0},
                        {0, 0, 0, 0x90, 60, 100},
                        {100'000'000, 0, 0, 0x80, 60, 0},
                        {500'000'000, 0, 0, 0x90, 64, 100},
                        {900'000'000, 0, 0, 0x80, 64, 0}};
        song->info.lengthNs = 1'000'000'000;
        song->info.loop = loop;
        return song;
    };
    Engine engine({{smallSoundFont}, ""});
    engine.setLooping(true);
    engine.load(organ(LoopPoints{200'000'000, 800'000'000}));
    ASSERT_TRUE(engine.songInfo().loop.has_value());
    EXPECT_EQ(engine.songInfo().loop->endNs, 800'000'000);
    std::vector<float> left(1000), right(1000);
    const auto play = [&](int seconds) {
        for (int block = 0; block < seconds * Synth::sampleRate / 1000; ++block)
            engine.sequencer().process(1000, left.data(), right.data());
    };
    engine.sequencer().play();
    // A quarter of a second after each jump, between the loop start and the note at 500 ms,
    // nothing sounds.
    for (std::uint64_t jumps = 1; jumps <= 20; ++jumps) {
        while (engine.loopCount() < jumps)
            engine.sequencer().process(1000, left.data(), right.data());
        for (int block = 0; block < Synth::sampleRate / 4 / 1000; ++block)
            engine.sequencer().process(1000, left.data(), right.data());
        ASSERT_EQ(engine.synth().activeVoices(), 0) << "after jump " << jumps;
    }
    EXPECT_EQ(engine.endedCount(), 0u);

    // The next song loops too, whole.
    engine.load(organ(std::nullopt));
    engine.sequencer().play();
    play(3);
    EXPECT_EQ(engine.loopCount(), 22u);
    EXPECT_EQ(engine.endedCount(), 0u);
    engine.setLooping(false);
    play(1);
    EXPECT_EQ(engine.endedCount(), 1u);
}


// An output whose driver does not close until its sound server answers, which it may never
// do: its callback keeps being called, as a driver's thread does when its server comes back
// while the output closes.
class HangingOutput : public AudioOutput {
public:
    HangingOutput(Sequencer& sequencer, std::atomic<bool>& serverAnswers)
        : AudioOutput("hanging"), m_serverAnswers(serverAnswers),
          m_driver([this, &sequencer] {
              while (!m_serverAnswers.load()) {
                  if (gate().enter()) {
                      ++m_blocksInside;
                      std::vector<float> left(64), right(64);
                      sequencer.process(64, left.data(), right.data());
                      gate().leave();
                  }
                  std::this_thread::sleep_for(1ms);
              }
          })
    {
    }
    ~HangingOutput() override { m_driver.join(); }  // as deleting the driver waits for its thread
    int sampleRate() const override { return 48000; }

    std::atomic<int> m_blocksInside{0};

private:
    std::atomic<bool>& m_serverAnswers;
    std::thread m_driver;
};

TEST(AudioOutput, ReleasingAnOutputThatHangsWaitsNoLongerThanItsGraceAndCutsOffItsCallbacks)
{
    CountingSink sink;
    auto sequencer = std::make_unique<Sequencer>(sink, &sink, 48000);
    std::atomic<bool> serverAnswers{false};
    auto output = std::make_unique<HangingOutput>(*sequencer, serverAnswers);
    HangingOutput& hanging = *output;
    output->start();
    while (hanging.m_blocksInside.load() < 3)
        std::this_thread::sleep_for(1ms);
    const int closingBefore = AudioOutput::stillClosing();

    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(AudioOutput::release(std::move(output), 200ms));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(AudioOutput::stillClosing(), closingBefore + 1);
    // No callback touches the sequencer any more: it may go while the driver still runs.
    const int inside = hanging.m_blocksInside.load();
    sequencer.reset();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(hanging.m_blocksInside.load(), inside);

    serverAnswers.store(true);
    for (int i = 0; i < 500 && AudioOutput::stillClosing() > closingBefore; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(AudioOutput::stillClosing(), closingBefore) << "the output closed once its server answered";
}

} // namespace
} // namespace midi
