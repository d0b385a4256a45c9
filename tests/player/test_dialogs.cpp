// The settings dialog and the about box, driven with QTest off screen, against a throwaway
// settings store.
#include "platform/errorbox.h"
#include "platform/regstore.h"
#include "player/aboutbox.h"
#include "player/mixersetting.h"
#include "player/nastaveni.h"

#include <QFontMetrics>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSortFilterProxyModel>
#include <QFileSystemModel>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// Must match the dialog's placeholder letter for letter, as the tests compare it with the label
// and with the stored value.
const QString notDefined = QStringLiteral("-- not defined --");

// Each test runs against an empty settings folder of its own and collects error messages in a list
// instead of showing boxes. Whatever SetUp changes for the whole process, TearDown has to put
// back.
class DialogTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        m_oldHome = qgetenv("XDG_CONFIG_HOME");
        // A variable that was set but empty is not the same as one that was not set, so this is
        // remembered apart from the value and decides how TearDown restores it.
        m_hadHome = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", m_home.path().toLocal8Bit());
        // This global outlives the dialogs, so a value from an earlier test would otherwise be
        // seen here.
        MixerCommandLine.clear();
        // The handler writes into this fixture object, so TearDown must remove it before the
        // object is gone.
        setErrorBoxHandler([this](const QString& message) { m_errorBoxes << message; });
    }

    void TearDown() override
    {
        setErrorBoxHandler({});
        if (m_hadHome)
            qputenv("XDG_CONFIG_HOME", m_oldHome);
        else
            qunsetenv("XDG_CONFIG_HOME");
    }

    QString storeFolder() const { return m_home.path() + QStringLiteral("/Velmora"); }
    QString storeFile() const { return storeFolder() + QStringLiteral("/Tonvik.conf"); }

    // The stored value as another reader of the file sees it, trailing NUL included;
    // "(absent)" when there is none.
    QString stored() const
    {
        const QSettings file(storeFile(), QSettings::IniFormat);
        return file.contains(QStringLiteral("Mixer")) ? file.value(QStringLiteral("Mixer")).toString()
                                                      : QStringLiteral("(absent)");
    }

    void store(const QString& text) const { WriteRegString(mixerKeyPath, mixerValueName, text); }

    // Puts raw bytes into the settings file, for contents that storing a plain text would not
    // produce.
    void writeStoreFile(const QByteArray& bytes) const
    {
        QDir().mkpath(storeFolder());
        QFile out(storeFile());
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(bytes);
    }

    // A program the user may pick: an executable file with a blank in its path.
    QString makeProgram(const QString& name) const
    {
        const QString path = m_home.filePath(name);
        QFile file(path);
        // EXPECT and not ASSERT, since an ASSERT returns without a value and does not compile in a
        // function that returns one.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n");
        file.close();
        // The execute permission is what makes this file a program for the chooser's filter; the
        // name has no ending that could tell.
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    QStringList m_errorBoxes;

private:
    QTemporaryDir m_home;
    QByteArray m_oldHome;
    bool m_hadHome = false;
};

// Waits until the window is the application's active window, which takes the keys.
bool waitActive(QWidget& window)
{
    // Runs the event loop until the window is active or 5 s have passed, and returns whether it
    // became active.
    return QTest::qWaitFor([&] { return QApplication::activeWindow() == &window; }, 5000);
}

// Shows the dialog modally and runs act inside its modal loop, as a user would act on it.
// Returns whether act ended the showing; a dialog still up is closed so no test can hang.
bool runModal(QDialog& dialog, const std::function<void()>& act)
{
    bool closedByAct = true;
    // exec blocks until the dialog closes, so the actions are queued beforehand and run once its
    // event loop turns. With the dialog as context, the timer is dropped if the dialog goes away
    // first.
    QTimer::singleShot(0, &dialog, [&] {
        EXPECT_TRUE(waitActive(dialog));
        act();
        // If act did not close the dialog, exec would not return. Closing it here turns a hang
        // into a false result, which the callers check.
        if (dialog.isVisible()) {
            closedByAct = false;
            dialog.done(QDialog::Rejected);
        }
    });
    dialog.exec();
    return closedByAct;
}

// Where the system delivers keys: the focused control of the active window.
void pressKey(QDialog& dialog, Qt::Key key)
{
    // With no focused control, the key goes to the dialog itself, so the key press still has a
    // target.
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &dialog;
    QTest::keyClick(target, key);
}

// Picks a file in the settings dialog's chooser (an empty path cancels the chooser).
void change(TNastaveni& dialog, const QString& path)
{
    // The click below does not return before the chooser is closed, so the pick has to be queued
    // first. The path is copied into the lambda, while the dialog is held by reference and lives
    // on in the caller.
    QTimer::singleShot(0, dialog.OpenDialog2(), [&dialog, path] {
        if (path.isEmpty()) {
            dialog.OpenDialog2()->reject();
            return;
        }
        dialog.OpenDialog2()->selectFile(path);
        // accept is protected in QFileDialog but public in QDialog. As it is virtual, the call
        // through the base class still runs the chooser's own version.
        static_cast<QDialog*>(dialog.OpenDialog2())->accept(); // checks the file as OK does
    });
    QTest::mouseClick(dialog.Button1, Qt::LeftButton);
    EXPECT_FALSE(dialog.OpenDialog2()->isVisible());
    // The off-screen platform has no window manager to hand the activation back.
    dialog.activateWindow();
    EXPECT_TRUE(waitActive(dialog));
}

TEST_F(DialogTest, FirstStartShowsThePlaceholderAndStoresNothing)
{
    TNastaveni dialog;
    EXPECT_TRUE(runModal(dialog, [&] {
        EXPECT_EQ(dialog.Label2->text(), notDefined);
        // The focus starts on OK, which is why a key press alone can confirm the dialog in other
        // tests.
        EXPECT_EQ(QApplication::focusWidget(), dialog.OKBtn);
        pressKey(dialog, Qt::Key_Escape);
    }));
    EXPECT_TRUE(MixerCommandLine.isEmpty());
    EXPECT_TRUE(QFileInfo(storeFolder()).isDir()) << "reading creates the key";
    // Showing the dialog may create the folder but must not write a value: Escape leaves the store
    // without an entry.
    EXPECT_EQ(stored(), QStringLiteral("(absent)"));
    EXPECT_TRUE(m_errorBoxes.isEmpty());
}

// Change picks a program; how the showing ends decides whether it is stored.
struct CloseCase {
    // Also becomes part of the test's name, so it may hold only letters, digits and underscores.
    const char* label;
    std::function<void(TNastaveni&)> close;
    // Whether this way of closing writes the chosen program to the store; the test derives its
    // expected text from it.
    bool stores;
};

class ChangeThenCloseTest : public DialogTest, public testing::WithParamInterface<CloseCase> {};

TEST_P(ChangeThenCloseTest, StoresOnlyOnOk)
{
    store(QStringLiteral("/usr/bin/old mixer --tab=3"));
    const QString chosen = makeProgram(QStringLiteral("new mixer"));
    TNastaveni dialog;

    EXPECT_TRUE(runModal(dialog, [&] {
        EXPECT_EQ(dialog.Label2->text(), QStringLiteral("/usr/bin/old mixer --tab=3"));
        // The choice shows in the label at once, while the global command line keeps the old text
        // until the dialog is confirmed.
        change(dialog, chosen);
        EXPECT_EQ(dialog.Label2->text(), chosen);
        EXPECT_EQ(MixerCommandLine, QStringLiteral("/usr/bin/old mixer --tab=3"));
        GetParam().close(dialog);
    }));

    const QString expected = GetParam().stores ? chosen : QStringLiteral("/usr/bin/old mixer --tab=3");
    // The stored text ends with a NUL character, which the label and the global do not have.
    EXPECT_EQ(stored(), expected + QChar(0));
    EXPECT_EQ(MixerCommandLine, expected);
    // The next showing reads the store again, not the abandoned choice.
    EXPECT_TRUE(runModal(dialog, [&] {
        EXPECT_EQ(dialog.Label2->text(), expected);
        pressKey(dialog, Qt::Key_Escape);
    }));
    EXPECT_TRUE(m_errorBoxes.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChangeThenCloseTest,
    testing::Values(
        CloseCase{"OkClicked", [](TNastaveni& d) { QTest::mouseClick(d.OKBtn, Qt::LeftButton); }, true},
        CloseCase{"CancelClicked",
                  [](TNastaveni& d) { QTest::mouseClick(d.CancelBtn, Qt::LeftButton); }, false},
        CloseCase{"Esc", [](TNastaveni& d) { pressKey(d, Qt::Key_Escape); }, false},
        CloseCase{"CloseBox", [](TNastaveni& d) { d.close(); }, false}),
    [](const testing::TestParamInfo<CloseCase>& info) { return std::string(info.param.label); });

TEST_F(DialogTest, CancelledChooserKeepsTheLabel)
{
    store(QStringLiteral("/usr/bin/pavucontrol"));
    TNastaveni dialog;
    EXPECT_TRUE(runModal(dialog, [&] {
        // The empty path makes the helper reject the chooser, so there is no new file to take
        // over.
        change(dialog, QString());
        EXPECT_EQ(dialog.Label2->text(), QStringLiteral("/usr/bin/pavucontrol"));
        pressKey(dialog, Qt::Key_Escape);
    }));
}

TEST_F(DialogTest, OkOnThePlaceholderStoresIt)
{
    TNastaveni dialog;
    EXPECT_TRUE(runModal(dialog, [&] { pressKey(dialog, Qt::Key_Return); }));
    // OK stores whatever the label shows, so the placeholder is written like any other text and is
    // read back as one.
    EXPECT_EQ(stored(), notDefined + QChar(0));
    EXPECT_EQ(MixerCommandLine, notDefined);

    // Emptied so that the value checked at the end can have come only from the store. Escape does
    // not write, so it is the showing itself that fills the global.
    MixerCommandLine.clear();
    EXPECT_TRUE(runModal(dialog, [&] {
        EXPECT_EQ(dialog.Label2->text(), notDefined);
        pressKey(dialog, Qt::Key_Escape);
    }));
    EXPECT_EQ(MixerCommandLine, notDefined) << "read back from the store";
}

TEST_F(DialogTest, LongPathRunsPastTheGroupBoxAndIsStoredWhole)
{
    // 250 wide letters make the text longer than the group box in any usual font. The blank and
    // the argument at its end show whether the tail survives.
    const QString longPath = QStringLiteral("/opt/") + QString(250, QLatin1Char('m'))
                             + QStringLiteral("/mixer --with arguments");
    store(longPath);
    TNastaveni dialog;
    EXPECT_TRUE(runModal(dialog, [&] {
        EXPECT_EQ(dialog.Label2->text(), longPath);
        // The label grows with its text and is neither wrapped nor shortened. As a child of the
        // group box it is clipped there, so only the display is cut while the stored text stays
        // whole.
        EXPECT_GT(dialog.Label2->geometry().right(), dialog.GroupBox1->width());
        EXPECT_EQ(dialog.Label2->parentWidget(), dialog.GroupBox1) << "cut at the group box's edge";
        QTest::mouseClick(dialog.OKBtn, Qt::LeftButton);
    }));
    EXPECT_EQ(stored(), longPath + QChar(0));
}

TEST_F(DialogTest, FailedReadIsReportedAndKeepsThePreviousText)
{
    store(QStringLiteral("/usr/bin/first"));
    TNastaveni dialog;
    EXPECT_TRUE(runModal(dialog, [&] { pressKey(dialog, Qt::Key_Escape); }));

    // @ByteArray is how QSettings marks a byte array in its file, so the entry exists but has a
    // type other than text.
    writeStoreFile("Mixer=@ByteArray(not a text)\n");
    EXPECT_TRUE(runModal(dialog, [&] {
        EXPECT_EQ(dialog.Label2->text(), QStringLiteral("/usr/bin/first"));
        pressKey(dialog, Qt::Key_Escape);
    }));
    // Exactly one message for the failed read. The label and the global keep the text of the first
    // showing, though the file no longer holds it.
    EXPECT_EQ(m_errorBoxes, QStringList{QStringLiteral("Invalid data type for 'Mixer'.")});
    EXPECT_EQ(MixerCommandLine, QStringLiteral("/usr/bin/first"));
}

TEST_F(DialogTest, FailedWriteIsReportedYetClosesAndTheNewTextIsUsed)
{
    TNastaveni dialog;
    const QString chosen = makeProgram(QStringLiteral("mixer"));
    // A file where the key's folder belongs: reading finds nothing, writing cannot make the key.
    QFile blocker(storeFolder());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    EXPECT_TRUE(runModal(dialog, [&] {
        change(dialog, chosen);
        QTest::mouseClick(dialog.OKBtn, Qt::LeftButton);
    }));
    // One message only: the read at the start finds no folder and stays quiet, and the write on OK
    // is the one that reports.
    EXPECT_EQ(m_errorBoxes, QStringList{QStringLiteral("Failed to create key .")});
    // The choice applies to the running program even though it could not be saved.
    EXPECT_EQ(MixerCommandLine, chosen);
}

TEST_F(DialogTest, ChooserListsProgramsFromUsrBinAndKeepsAllFiles)
{
    const QString program = makeProgram(QStringLiteral("prog"));
    QFile data(QFileInfo(program).dir().filePath(QStringLiteral("notes.txt")));
    ASSERT_TRUE(data.open(QIODevice::WriteOnly));
    data.close();
    // The folder now holds one entry of each kind: a program, a file that is not executable, and a
    // subfolder. The dialog is never shown in this test, as a showing would add the settings
    // folder to the list.
    QDir(QFileInfo(program).dir()).mkdir(QStringLiteral("sub"));

    TNastaveni dialog;
    QFileDialog* chooser = dialog.OpenDialog2();
    EXPECT_EQ(chooser->nameFilters(), (QStringList{TNastaveni::programsFilter, TNastaveni::allFilesFilter}));
    EXPECT_EQ(chooser->selectedNameFilter(), TNastaveni::programsFilter);
    if (QDir(QStringLiteral("/usr/bin")).exists()) {
        EXPECT_EQ(chooser->directory().absolutePath(), QStringLiteral("/usr/bin"));
    }

    // The programs filter works in a proxy model over the file system model, so the test looks at
    // the rows the proxy lets through.
    auto* proxy = qobject_cast<QSortFilterProxyModel*>(chooser->proxyModel());
    ASSERT_NE(proxy, nullptr);
    auto* files = qobject_cast<QFileSystemModel*>(proxy->sourceModel());
    ASSERT_NE(files, nullptr);
    const QString folder = QFileInfo(program).absolutePath();
    chooser->setDirectory(folder);
    // Translates the folder's place in the file system model to the proxy and reads the names
    // there. They are sorted because the model promises no order the test could rely on.
    const auto shown = [&] {
        QStringList names;
        const QModelIndex parent = proxy->mapFromSource(files->index(folder));
        for (int row = 0; row < proxy->rowCount(parent); ++row)
            names << proxy->index(row, 0, parent).data().toString();
        names.sort();
        return names;
    };
    // QFileSystemModel reads folders in the background, so the rows appear some time after
    // setDirectory.
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown().contains(QStringLiteral("prog")); }, 5000));
    // The text file is hidden, but the subfolder must stay, or the user could not move through
    // folders.
    EXPECT_EQ(shown(), (QStringList{QStringLiteral("prog"), QStringLiteral("sub")}));

    chooser->selectNameFilter(TNastaveni::allFilesFilter);
    // selectNameFilter changes the choice without sending the signal, so it is sent by hand to
    // make the filter react.
    emit chooser->filterSelected(TNastaveni::allFilesFilter); // as the chooser's combo box does
    EXPECT_EQ(shown(), (QStringList{QStringLiteral("notes.txt"), QStringLiteral("prog"), QStringLiteral("sub")}));
}

// A stand-in for the main window: the hidden shortcuts, counting what fires.
class ShortcutWindow : public QWidget {
public:
    ShortcutWindow()
    {
        for (const Qt::Key key : {Qt::Key_Escape, Qt::Key_F12, Qt::Key_F1, Qt::Key_Space}) {
            // Each action belongs to the window and goes away with it. Its shortcut works only
            // once addAction has attached it to the widget.
            auto* action = new QAction(this);
            action->setShortcut(key);
            connect(action, &QAction::triggered, this, [this] { ++fired; });
            addAction(action);
        }
        resize(389, 149);
    }
    int fired = 0;
};

struct AboutCloseCase {
    const char* label;
    std::function<void(TAboutBox&)> close;
};

class AboutBoxCloseTest : public DialogTest, public testing::WithParamInterface<AboutCloseCase> {};

TEST_P(AboutBoxCloseTest, ClosesOnlyTheBox)
{
    ShortcutWindow window;
    window.show();
    ASSERT_TRUE(waitActive(window));
    TAboutBox box(&window);

    EXPECT_TRUE(runModal(box, [&] {
        // OK has the focus, so Return and Space in the cases below reach the button.
        EXPECT_EQ(QApplication::focusWidget(), box.OKButton);
        // Keys of the main window do nothing while the box is up, and not the box either.
        pressKey(box, Qt::Key_F1);
        pressKey(box, Qt::Key_F12);
        EXPECT_TRUE(box.isVisible());
        GetParam().close(box);
    }));

    // This covers the closing key too: Escape and Space are also shortcuts of the window behind
    // and must not fire there.
    EXPECT_EQ(window.fired, 0);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // The main window takes keys again (activated by hand: no window manager off screen).
    window.activateWindow();
    ASSERT_TRUE(waitActive(window));
    QTest::keyClick(&window, Qt::Key_F1);
    // Exactly one: the shortcut works again, and the F1 pressed while the box was up was not kept
    // for later.
    EXPECT_EQ(window.fired, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AboutBoxCloseTest,
    testing::Values(
        AboutCloseCase{"OkClicked", [](TAboutBox& b) { QTest::mouseClick(b.OKButton, Qt::LeftButton); }},
        AboutCloseCase{"Enter", [](TAboutBox& b) { pressKey(b, Qt::Key_Return); }},
        AboutCloseCase{"Space", [](TAboutBox& b) { pressKey(b, Qt::Key_Space); }},
        AboutCloseCase{"Esc", [](TAboutBox& b) { pressKey(b, Qt::Key_Escape); }},
        AboutCloseCase{"CloseBox", [](TAboutBox& b) { b.close(); }}),
    [](const testing::TestParamInfo<AboutCloseCase>& info) { return std::string(info.param.label); });

// Both dialogs: centred on the screen at the first showing, then where the user left them.
class PlacementTest : public DialogTest,
                      public testing::WithParamInterface<std::function<std::unique_ptr<QDialog>()>> {};

TEST_P(PlacementTest, CentredFirstThenWhereItWasLeft)
{
    // The first pair of brackets gets the factory, the second calls it. The parameters are
    // functions so that no dialog is made before the test itself runs with its own settings
    // folder.
    const std::unique_ptr<QDialog> dialog = GetParam()();
    const QPoint screenCentre = QGuiApplication::primaryScreen()->availableGeometry().center();
    QPoint moved;
    EXPECT_TRUE(runModal(*dialog, [&] {
        // Two pixels of slack cover the rounding when odd and even sizes are halved.
        EXPECT_LE((dialog->frameGeometry().center() - screenCentre).manhattanLength(), 2);
        // An uneven offset in both directions, so a dialog centred again at its second showing
        // cannot pass by chance.
        moved = dialog->pos() + QPoint(-37, 23);
        dialog->move(moved);
        dialog->close();
    }));
    EXPECT_TRUE(runModal(*dialog, [&] {
        EXPECT_EQ(dialog->pos(), moved);
        dialog->close();
    }));
}

INSTANTIATE_TEST_SUITE_P(Dialogs, PlacementTest,
                         testing::Values([] { return std::unique_ptr<QDialog>(new TNastaveni); },
                                         [] { return std::unique_ptr<QDialog>(new TAboutBox); }));

TEST_F(DialogTest, AboutBoxShowsTheIconAndTheGreenCheck)
{
    TAboutBox box;
    ASSERT_NE(box.ProgramIcon->pixmap().isNull(), true);
    EXPECT_EQ(box.ProgramIcon->size(), QSize(33, 33));

    // A fixed size keeps the check mark within the 22 columns searched below, whatever the layout
    // would have chosen.
    box.OKButton->resize(77, 27);
    const QImage button = box.OKButton->grab().toImage();
    int green = 0;
    int olive = 0;
    for (int y = 0; y < button.height(); ++y)
        for (int x = 0; x < 22; ++x) {
            const QColor c = button.pixelColor(x, y);
            // A comparison counts as 0 or 1, so this adds up the pixels of exactly this colour.
            green += c == QColor(0x00, 0x80, 0x00);
            olive += c == QColor(0x80, 0x80, 0x00);
        }
    EXPECT_GT(green, 20) << "the check mark is drawn left of the caption";
    EXPECT_EQ(olive, 0) << "the picture's background colour is transparent";
}

TEST_F(DialogTest, TheGroupBoxFrameRunsThroughItsTitleAboveTheLabel)
{
    TNastaveni dialog;
    const QImage box = dialog.GroupBox1->grab().toImage();
    // The lightness in the middle of the box serves as the background, so the test does not depend
    // on the theme's colours.
    const int face = box.pixelColor(box.width() / 2, box.height() / 2).lightness();
    // The first line clearly darker than the face: looked for right of the title, where
    // nothing but the frame is drawn, and left of it.
    auto frameTop = [&](int x) {
        for (int y = 0; y < box.height(); ++y)
            if (box.pixelColor(x, y).lightness() < face - 40)
                return y;
        return -1;
    };
    const int titleHeight = QFontMetrics(dialog.GroupBox1->font()).height();
    const int right = frameTop(box.width() - 12);
    // Without this, a missing line with its -1 would pass the "less than" check that follows.
    ASSERT_GE(right, 0);
    EXPECT_LT(right, titleHeight) << "the line runs through the title, not below it";
    // The two extra pixels allow for the thickness of the line.
    EXPECT_LT(right + 2, dialog.Label2->y()) << "the label sits clear below the line";
    EXPECT_EQ(frameTop(3), right) << "the same line left of the title";
}

} // namespace
