// When the stored settings reach the file: the values that keys change wait and are written
// together, once, after a pause; a player that quits at once after a change still has it
// at the next start; a write that fails is said on stderr. With the real store, in a
// settings folder of the test's own.
#include "windows/form1.h"
#include "windows/form1_support.h"
#include "windows/mixersetting.h"
#include "remote/mprisremote.h"
#include "core/playercore.h"
#include "core/outputsetting.h"
#include "core/settings.h"
#include "support/store_support.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include <sys/inotify.h>
#include <unistd.h>

namespace {

// Counts the times Tonvik.conf in a folder is replaced or written. The kernel queues the
// event before the write returns, so a count taken after a write is complete.
class FileWrites {
public:
    explicit FileWrites(const QString& folder) : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        EXPECT_GE(m_fd, 0);
        EXPECT_GE(inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_MOVED_TO | IN_CLOSE_WRITE), 0);
    }
    ~FileWrites() { ::close(m_fd); }
    FileWrites(const FileWrites&) = delete;
    FileWrites& operator=(const FileWrites&) = delete;

    // The writes since the last call.
    int take()
    {
        int count = 0;
        alignas(inotify_event) char buffer[4096];
        for (ssize_t length; (length = ::read(m_fd, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0 && QByteArray(event->name) == "Tonvik.conf")
                    ++count;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return count;
    }

private:
    int m_fd;
};

class SettingsTest : public testing::Test {
protected:
    void SetUp() override
    {
        qputenv("XDG_CONFIG_HOME", m_config.path().toLocal8Bit());
        MixerCommandLine.clear();
        QFile out(song);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("MThd song");
    }

    // A player core over the fake device, made as the window makes it.
    std::unique_ptr<PlayerCore> makeCore()
    {
        auto core = std::make_unique<PlayerCore>(fakeDeviceFactory(device));
        core->openSong(QString());
        return core;
    }
    QString folder() const { return m_config.path() + QStringLiteral("/Velmora"); }
    static QString stored(const QString& name) { return ReadRegString(storeKeyPath, name, QStringLiteral("(absent)")); }

    QTemporaryDir m_config;
    QTemporaryDir m_files;
    const QString song = m_files.filePath(QStringLiteral("song.mid"));
    std::shared_ptr<FakeDeviceState> device = std::make_shared<FakeDeviceState>();
    ErrorBoxRecorder errors;
};

TEST_F(SettingsTest, QuickChangesAreWrittenTogetherOnceAfterThePause)
{
    auto core = makeCore();
    core->openFile(song);
    core->settings().flush();  // the recent files of the opening
    FileWrites writes(folder());

    // As a held key and a few more presses would: no event loop runs between them.
    for (int volume = 95; volume >= 70; volume -= 5)
        core->setVolume(volume);
    core->setTempo(110);
    core->setTempo(115);
    core->setTranspose(2);
    core->setRepeat(Repeat::Playlist);
    core->setShuffle(true);
    EXPECT_EQ(writes.take(), 0) << "nothing is written at the change";
    EXPECT_EQ(stored(QStringLiteral("Volume")), QStringLiteral("(absent)"));

    ASSERT_TRUE(QTest::qWaitFor([&] { return !core->settings().hasPending(); }, 5 * Settings::writeDelayMs));
    EXPECT_EQ(writes.take(), 1);
    EXPECT_EQ(stored(QStringLiteral("Volume")), QStringLiteral("70"));
    EXPECT_EQ(stored(QStringLiteral("SongSettings")), core->songHash() + QStringLiteral(" 115 2"));
    EXPECT_EQ(stored(QStringLiteral("Repeat")), repeatName(Repeat::Playlist));
    EXPECT_EQ(stored(QStringLiteral("Shuffle")), QStringLiteral("true"));

    // Nothing waits: neither a quit nor the core's end writes again.
    QTimer::singleShot(0, core.get(), &PlayerCore::quit);
    QCoreApplication::exec();
    core.reset();
    EXPECT_EQ(writes.take(), 0);
    EXPECT_TRUE(errors.boxes.isEmpty());
}

TEST_F(SettingsTest, AChangeRightBeforeQuitIsThereAtTheNextStart)
{
    const struct {
        const char* how;
        std::function<void(WindowWithCore&, MprisRemote&)> quit;
    } ways[] = {
        {"the remote's Quit", [](WindowWithCore&, MprisRemote& remote) { remote.quit(); }},
        {"Esc", [](WindowWithCore& form, MprisRemote&) { QTest::keyClick(&form, Qt::Key_Escape); }},
        {"the window closed", [](WindowWithCore& form, MprisRemote&) { form.close(); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.how);
        QTemporaryDir config;
        qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
        ModalWatchdog watchdog;
        auto form = makeWindow(fakeDeviceFactory(device), song);
        // Without a bus: nothing is registered or sent, the commands work as on one.
        auto remote = std::make_unique<MprisRemote>(QDBusConnection(QStringLiteral("tonvik-test-no-bus")));
        remote->attach(&form->playerCore());
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));

        const int code = runApplicationLoop(
            [&] {
                QTest::keyClick(form.get(), Qt::Key_Down);
                QTest::keyClick(form.get(), Qt::Key_BracketRight);
                QTest::keyClick(form.get(), Qt::Key_Plus);
                QTest::keyClick(form.get(), Qt::Key_L);
                QTest::keyClick(form.get(), Qt::Key_R);
                way.quit(*form, *remote);
            },
            10000);
        EXPECT_EQ(code, 0) << "the player did not quit";
        EXPECT_TRUE(watchdog.unexpected.isEmpty());
        // In the file once the event loop has ended, while the window and the core still live.
        EXPECT_EQ(stored(QStringLiteral("Volume")), QStringLiteral("95"));
        EXPECT_EQ(stored(QStringLiteral("SongSettings")), form->playerCore().songHash() + QStringLiteral(" 105 1"));
        remote.reset();
        form.reset();

        auto next = makeCore();
        EXPECT_EQ(next->volume(), 95);
        EXPECT_EQ(next->repeat(), Repeat::Track);
        EXPECT_TRUE(next->shuffle());
        next->openFile(song);
        EXPECT_EQ(next->tempo(), 105);
        EXPECT_EQ(next->transpose(), 1);
    }
    qputenv("XDG_CONFIG_HOME", m_config.path().toLocal8Bit());
    EXPECT_TRUE(errors.boxes.isEmpty()) << errors.boxes.join(QStringLiteral(" | ")).toStdString();
}

TEST_F(SettingsTest, RecentFilesAreAListWhoseEntriesStayWholeAndOldOnesStillRead)
{
    const QList<QStringList> lists = {
        {QStringLiteral("/music/one\nsong.mid")},
        {QStringLiteral("/music/two\nlines.mid"), QStringLiteral("/music/a, b.m3u"), QStringLiteral("/music/@c\\d \"e\"")},
        // A name that is not UTF-8 keeps its bytes.
        {pathText("/music/bad\xFF\xFE.mid"), QStringLiteral("/music/file:x.mid")},
        {},
    };
    for (const QStringList& list : lists) {
        {
            Settings settings;
            settings.setRecentFiles(list);
        }  // written as the player ends
        EXPECT_EQ(Settings().recentFiles(), list) << "at the next start";
    }

    // What the player stored before: one path a line.
    WriteRegString(storeKeyPath, QStringLiteral("RecentFiles"), QStringLiteral("/music/a.mid\n/music/b.m3u"));
    EXPECT_EQ(Settings().recentFiles(), (QStringList{QStringLiteral("/music/a.mid"), QStringLiteral("/music/b.m3u")}));
    EXPECT_TRUE(errors.boxes.isEmpty());
}

TEST_F(SettingsTest, AWriteThatFailsIsSaidOnStderrAndTheValueHolds)
{
    auto core = makeCore();
    // The settings file as a folder: it can be neither read nor replaced.
    ASSERT_TRUE(QDir(folder()).mkpath(QStringLiteral("Tonvik.conf")));
    core->setVolume(30);
    testing::internal::CaptureStderr();
    core->settings().flush();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "tonvik: Failed to set data for 'Volume'\n");
    EXPECT_FALSE(core->settings().hasPending()) << "not tried again and again";
    EXPECT_EQ(core->volume(), 30);
    EXPECT_DOUBLE_EQ(device->volume, 0.3);
    EXPECT_TRUE(errors.boxes.isEmpty());
}

} // namespace
