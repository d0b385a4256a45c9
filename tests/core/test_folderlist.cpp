// A folder's MIDI files for stepping from a file opened alone: listed once on a thread of
// its own, kept, and listed again when the folder changes.
#include "core/folderlist.h"
#include "core/playlist.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <atomic>

namespace {

// Creates an empty file, which is enough because files are listed by name. A failed ASSERT leaves
// only this function; the calling test goes on, marked as failed.
void touch(const QString& path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
}

// Gives each test a fresh folder and a FolderList whose listings are counted. The list is declared
// last and so destroyed first, while the counter its function writes to still exists.
class FolderListTest : public testing::Test {
protected:
    QString at(const QString& name) const { return m_dir.filePath(name); }
    // Waits until the list is ready.
    void waitReady()
    {
        // Waiting runs the event loop, so a result from the listing thread can be delivered
        // meanwhile.
        ASSERT_TRUE(QTest::qWaitFor([this] { return folder.ready(); }, 60000)) << "the folder was not listed";
    }

    QTemporaryDir m_dir;
    // Atomic because it is raised on the listing's thread and read on the test's.
    std::atomic<int> listings{0};
    // Counts the listings: a step costs none.
    FolderList folder{[this](const QString& path) {
        ++listings;
        return midiNamesInFolder(path);
    }};
};

// Natural order makes a hundred steps from 1.mid end at 101.mid; sorted as text, 10.mid would come
// straight after 1.mid. Following the same folder again at each step must not start another
// listing, so the count stays at 1.
TEST_F(FolderListTest, ALongFolderIsListedOnceForManySteps)
{
    for (int i = 1; i <= 2000; ++i)
        touch(at(QStringLiteral("%1.mid").arg(i)));
    QString file = at(QStringLiteral("1.mid"));
    folder.follow(file);
    EXPECT_TRUE(folder.neighbour(file, 1).isEmpty()) << "no neighbour before the list is ready";
    waitReady();
    for (int step = 0; step < 100; ++step) {
        folder.follow(file);  // as each Next does
        ASSERT_TRUE(folder.ready());
        file = folder.neighbour(file, 1);
    }
    EXPECT_EQ(file, at(QStringLiteral("101.mid")));
    EXPECT_EQ(folder.neighbour(file, -100), at(QStringLiteral("1.mid")));
    // There is no way round from the last file to the first.
    EXPECT_TRUE(folder.neighbour(at(QStringLiteral("2000.mid")), 1).isEmpty());
    EXPECT_EQ(listings, 1);
}

TEST_F(FolderListTest, FilesAddedAndRemovedAreSeen)
{
    for (const char* name : {"1 a.mid", "2 b.mid"})
        touch(at(QString::fromLatin1(name)));
    const QString first = at(QStringLiteral("1 a.mid"));
    folder.follow(first);
    waitReady();
    EXPECT_EQ(folder.neighbour(first, 2), QString());

    touch(at(QStringLiteral("3 c.mid")));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Followed anew at each try, so that the list can notice the change. It may be unready
            // or still hold the old names meanwhile, so both conditions are needed.
            folder.follow(first);
            return folder.ready() && !folder.neighbour(first, 2).isEmpty();
        },
        60000))
        << "the added file was not seen";
    EXPECT_EQ(folder.neighbour(first, 2), at(QStringLiteral("3 c.mid")));

    ASSERT_TRUE(QFile::remove(at(QStringLiteral("2 b.mid"))));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            folder.follow(first);
            // With "2 b.mid" gone, one step from the first file has to land on the third.
            return folder.ready() && folder.neighbour(first, 1) == at(QStringLiteral("3 c.mid"));
        },
        60000))
        << "the removed file was still listed";

    // Another folder is listed in its turn.
    QTemporaryDir other;
    touch(QDir(other.path()).filePath(QStringLiteral("x.mid")));
    // How many listings the changes above took depends on timing, so only the increase is checked.
    const int before = listings;
    folder.follow(QDir(other.path()).filePath(QStringLiteral("x.mid")));
    waitReady();
    EXPECT_EQ(listings, before + 1);
    EXPECT_TRUE(folder.neighbour(first, 1).isEmpty()) << "a file of the folder no longer followed";
}

} // namespace
