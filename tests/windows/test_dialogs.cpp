// The settings dialog and the about box, driven with QTest off screen, against a throwaway
// settings store.
#include "platform/errorbox.h"
#include "windows/aboutbox.h"
#include "windows/mixersetting.h"
#include "windows/nastaveni.h"
#include "core/outputsetting.h"
#include "core/settings.h"
#include "support/store_support.h"

#include <QFontMetrics>
#include <QAction>
#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QSpinBox>
#include <QStandardItemModel>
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
#include <future>
#include <memory>
#include <optional>
#include <ostream>

namespace midi {
// Drives the dialogs with real key and mouse events inside their modal loops, then compares what
// they show with the settings file and the error messages they raised. The DialogTest fixture
// gives a test its own store by pointing XDG_CONFIG_HOME at a temporary folder, and runModal
// starts the loop and runs the test's steps in it once the window is active. For the output group,
// FakeEngine stands in for the application: its hooks supply the state to show and record what OK
// asks for. Most cases share one body and vary by a parameter, such as the way a dialog is closed.
// PrintTo lies in the namespace of OutputChoice so that googletest finds it by argument-dependent
// lookup and prints readable values when a comparison fails.
void PrintTo(const OutputChoice& choice, std::ostream* out)
{
    *out << "{soundFont \"" << choice.soundFont << "\", midiOut \"" << choice.midiOut << "\", startReset \""
         << startResetName(choice.startReset) << "\"}";
}
} // namespace midi

using midi::OutputChoice;
using midi::StartReset;

namespace {

// The text Label2 shows while no program is stored. The dialog gives it no special treatment on
// OK, so it can end up in the store as an ordinary value.
const QString notDefined = QStringLiteral("-- not defined --");

// Keeps a test away from the user's own settings. The environment variable, MixerCommandLine and
// the error box handler are process-wide, so SetUp resets them and TearDown restores the variable
// and drops the handler.
class DialogTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        // qgetenv returns an empty array both for an unset variable and for an empty one, so the
        // flag on the next line records which it was. Both must be read before qputenv overwrites
        // the value.
        m_oldHome = qgetenv("XDG_CONFIG_HOME");
        m_hadHome = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", m_home.path().toLocal8Bit());
        // This global outlives a test, and a failed read leaves it as it was, so text from an
        // earlier test would otherwise show through.
        MixerCommandLine.clear();
        // Messages are collected in the order they are raised, so a test can compare the whole
        // list and notice an extra one. The lambda holds this fixture's address, which is why
        // TearDown must remove it before the fixture is destroyed.
        setErrorBoxHandler([this](const QString& message) { m_errorBoxes << message; });
    }

    void TearDown() override
    {
        setErrorBoxHandler({});
        // An absent variable has to become absent again: setting it to an empty string would leave
        // it defined.
        if (m_hadHome)
            qputenv("XDG_CONFIG_HOME", m_oldHome);
        else
            qunsetenv("XDG_CONFIG_HOME");
    }

    // This folder plays the part of the registry key. Reading creates it, and a test that needs
    // writing to fail puts a plain file in its place.
    QString storeFolder() const { return m_home.path() + QStringLiteral("/Velmora"); }
    QString storeFile() const { return storeFolder() + QStringLiteral("/Tonvik.conf"); }

    // The stored value as another reader of the file sees it, trailing NUL included;
    // "(absent)" when there is none.
    QString stored() const
    {
        // Opens the file by its explicit path with QSettings instead of going through the
        // program's own read functions, so a mistake shared by its reader and writer would still
        // show.
        const QSettings file(storeFile(), QSettings::IniFormat);
        return file.contains(QStringLiteral("Mixer")) ? file.value(QStringLiteral("Mixer")).toString()
                                                      : QStringLiteral("(absent)");
    }

    // Writes through the program's own function, which ends the value with a NUL. A text stored
    // here without one therefore comes back from stored() with QChar(0) at its end, and the
    // expectations add it.
    void store(const QString& text) const { WriteRegString(storeKeyPath, mixerValueName, text); }

    // Puts raw bytes in the store, for contents the program's own writer would not produce. The
    // folder is made first because QFile does not create missing folders. The assertion leaves
    // just this helper when it fails; the calling test runs on.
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
        // Uses EXPECT instead of ASSERT because a fatal assertion cannot be used in a function
        // that returns a value.
        const QString path = m_home.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n");
        file.close();
        // The execute permission is what makes the chooser's programs filter list this file; a
        // file created without it, like notes.txt in the chooser test, is left out.
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    QStringList m_errorBoxes;

private:
    // QTemporaryDir deletes the folder and its contents on destruction, which comes after TearDown
    // has put the environment variable back.
    QTemporaryDir m_home;
    QByteArray m_oldHome;
    bool m_hadHome = false;
};

// Waits until the window is the application's active window, which takes the keys.
bool waitActive(QWidget& window)
{
    // qWaitFor keeps processing events while it waits, so the activation can arrive. It returns
    // false after five seconds, and the caller decides whether that ends the test.
    return QTest::qWaitFor([&] { return QApplication::activeWindow() == &window; }, 5000);
}

// Shows the dialog modally and runs act inside its modal loop, as a user would act on it.
// Returns whether act ended the showing; a dialog still up is closed so no test can hang.
bool runModal(QDialog& dialog, const std::function<void()>& act)
{
    bool closedByAct = true;
    // Queued before exec() is called, so it fires once the modal loop is running. Capturing locals
    // by reference is sound here because exec() cannot return before this callback has finished,
    // even when act closes the dialog halfway through.
    QTimer::singleShot(0, &dialog, [&] {
        EXPECT_TRUE(waitActive(dialog));
        // The settings dialog lists the ports on a thread of its own: the list is there once
        // the answer has come.
        if (auto* settings = qobject_cast<TNastaveni*>(&dialog)) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return settings->portsListed(); }, 10000));
        }
        act();
        // Reached with the dialog still up when act did not close it, or when a fatal assertion
        // made act return early. Closing it lets exec() return, and the false result fails the
        // caller's EXPECT_TRUE.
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
    // With no focused control the key goes to the dialog itself, so that keys the dialog handles,
    // such as Esc, still arrive.
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &dialog;
    QTest::keyClick(target, key);
}

// Picks a file in one of the settings dialog's choosers, opened by its button (an empty
// path cancels the chooser).
void pickFile(TNastaveni& dialog, QFileDialog* chooser, QPushButton* button, const QString& path)
{
    // Must be queued before the button is clicked: the click does not return until the chooser has
    // closed, so the selection has to happen from inside the chooser's own event loop. The path is
    // captured by value.
    QTimer::singleShot(0, chooser, [chooser, path] {
        if (path.isEmpty()) {
            chooser->reject();
            return;
        }
        chooser->selectFile(path);
        // QFileDialog declares accept() protected while QDialog has it public. The cast makes the
        // call compile, and because the function is virtual the file dialog's version still runs.
        static_cast<QDialog*>(chooser)->accept(); // checks the file as OK does
    });
    // Returns after the chooser has been accepted or rejected, which the check on the next line
    // confirms.
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_FALSE(chooser->isVisible());
    // The off-screen platform has no window manager to hand the activation back.
    dialog.activateWindow();
    // Later key presses go to the focus widget of the active window, so the settings dialog has to
    // be active again before the test goes on.
    EXPECT_TRUE(waitActive(dialog));
}

// Picks a volume-control program.
void change(TNastaveni& dialog, const QString& path)
{
    pickFile(dialog, dialog.OpenDialog2(), dialog.Button1, path);
}

// Picks a SoundFont.
void changeSoundFont(TNastaveni& dialog, const QString& path)
{
    pickFile(dialog, dialog.SoundFontDialog(), dialog.SoundFontBtn, path);
}

// The store starts out empty. Showing the dialog may create the key's folder but must not write a
// value, and finding nothing stored is not an error, so no message appears.
TEST_F(DialogTest, FirstStartShowsThePlaceholderAndStoresNothing)
{
    TNastaveni dialog;
    EXPECT_TRUE(runModal(dialog, [&] {
        EXPECT_EQ(dialog.Label2->text(), notDefined);
        EXPECT_EQ(QApplication::focusWidget(), dialog.OKBtn);
        pressKey(dialog, Qt::Key_Escape);
    }));
    EXPECT_TRUE(MixerCommandLine.isEmpty());
    EXPECT_TRUE(QFileInfo(storeFolder()).isDir()) << "reading creates the key";
    EXPECT_EQ(stored(), QStringLiteral("(absent)"));
    EXPECT_TRUE(m_errorBoxes.isEmpty());
}

// Change picks a program; how the showing ends decides whether it is stored.
struct CloseCase {
    // Also the last part of the generated test name, so it has to consist of characters googletest
    // accepts there, such as letters and digits.
    const char* label;
    std::function<void(TNastaveni&)> close;
    bool stores;
};

class ChangeThenCloseTest : public DialogTest, public testing::WithParamInterface<CloseCase> {};

// Shows the same dialog object twice. The first showing picks a new program and ends in the way
// under test; the second must show what the store then holds, whether that is the new path or the
// old command line.
TEST_P(ChangeThenCloseTest, StoresOnlyOnOk)
{
    store(QStringLiteral("/usr/bin/old mixer --tab=3"));
    const QString chosen = makeProgram(QStringLiteral("new mixer"));
    TNastaveni dialog;

    EXPECT_TRUE(runModal(dialog, [&] {
        EXPECT_EQ(dialog.Label2->text(), QStringLiteral("/usr/bin/old mixer --tab=3"));
        change(dialog, chosen);
        EXPECT_EQ(dialog.Label2->text(), chosen);
        // While the dialog is up the pick lives in the label alone. The global follows on OK, so a
        // cancelled showing has nothing to undo.
        EXPECT_EQ(MixerCommandLine, QStringLiteral("/usr/bin/old mixer --tab=3"));
        GetParam().close(dialog);
    }));

    const QString expected = GetParam().stores ? chosen : QStringLiteral("/usr/bin/old mixer --tab=3");
    // With OkClicked the expected text is the chosen path, with the other three cases the old
    // command line. The added QChar(0) is the terminator the program's writer stores.
    EXPECT_EQ(stored(), expected + QChar(0));
    EXPECT_EQ(MixerCommandLine, expected);
    // The next showing reads the store again, not the abandoned choice.
    EXPECT_TRUE(runModal(dialog, [&] {
        EXPECT_EQ(dialog.Label2->text(), expected);
        pressKey(dialog, Qt::Key_Escape);
    }));
    EXPECT_TRUE(m_errorBoxes.isEmpty());
}

// Cases differ in how the showing ends, and just the first one may store. The Esc case sends its
// key to whatever control holds the focus, so it also shows that the focused control does not
// swallow it.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChangeThenCloseTest,
    testing::Values(
        CloseCase{"OkClicked", [](TNastaveni& d) { QTest::mouseClick(d.OKBtn, Qt::LeftButton); }, true},
        CloseCase{"CancelClicked",
                  [](TNastaveni& d) { QTest::mouseClick(d.CancelBtn, Qt::LeftButton); }, false},
        CloseCase{"Esc", [](TNastaveni& d) { pressKey(d, Qt::Key_Escape); }, false},
        CloseCase{"CloseBox", [](TNastaveni& d) { d.close(); }, false}),
    [](const testing::TestParamInfo<CloseCase>& info) { return std::string(info.param.label); });

// An empty path makes pickFile reject the chooser. The label must then keep the stored program
// instead of taking over an empty file name.
TEST_F(DialogTest, CancelledChooserKeepsTheLabel)
{
    store(QStringLiteral("/usr/bin/pavucontrol"));
    TNastaveni dialog;
    EXPECT_TRUE(runModal(dialog, [&] {
        change(dialog, QString());
        EXPECT_EQ(dialog.Label2->text(), QStringLiteral("/usr/bin/pavucontrol"));
        pressKey(dialog, Qt::Key_Escape);
    }));
}

TEST_F(DialogTest, OkOnThePlaceholderStoresIt)
{
    TNastaveni dialog;
    // The OK button has the focus when the dialog opens, so Return presses it without any pick
    // having been made.
    EXPECT_TRUE(runModal(dialog, [&] { pressKey(dialog, Qt::Key_Return); }));
    EXPECT_EQ(stored(), notDefined + QChar(0));
    EXPECT_EQ(MixerCommandLine, notDefined);

    // Cleared so that the text found after the second showing can have come from the store alone.
    // That showing ends with Esc, which shows that the global is filled when the dialog opens and
    // not just on OK.
    MixerCommandLine.clear();
    EXPECT_TRUE(runModal(dialog, [&] {
        EXPECT_EQ(dialog.Label2->text(), notDefined);
        pressKey(dialog, Qt::Key_Escape);
    }));
    EXPECT_EQ(MixerCommandLine, notDefined) << "read back from the store";
}

TEST_F(DialogTest, LongPathRunsPastTheGroupBoxAndIsStoredWhole)
{
    // 5 + 250 + 23 characters make a text of 278, far wider than the dialog, whose width is fixed
    // at 372 pixels.
    const QString longPath = QStringLiteral("/opt/") + QString(250, QLatin1Char('m'))
                             + QStringLiteral("/mixer --with arguments");
    store(longPath);
    TNastaveni dialog;
    EXPECT_TRUE(runModal(dialog, [&] {
        EXPECT_EQ(dialog.Label2->text(), longPath);
        // The geometry is in the parent's coordinates, so the right edge can be compared with the
        // group box's width directly. The label keeps its full width and, as a child of the group
        // box, is clipped there when painted; its text is not shortened, so OK stores it whole.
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
    // The first showing loads a good value, which gives the failed read below something to fall
    // back on.
    EXPECT_TRUE(runModal(dialog, [&] { pressKey(dialog, Qt::Key_Escape); }));

    // QSettings reads the @ByteArray form back as a byte array and not as a string, so the value
    // exists but has the wrong type. This is a different path from an absent value, which gives
    // the placeholder and no message.
    writeStoreFile("Mixer=@ByteArray(not a text)\n");
    EXPECT_TRUE(runModal(dialog, [&] {
        EXPECT_EQ(dialog.Label2->text(), QStringLiteral("/usr/bin/first"));
        pressKey(dialog, Qt::Key_Escape);
    }));
    // Comparing the whole list proves a single message over both showings: none for the good read
    // and one for the bad one.
    EXPECT_EQ(m_errorBoxes, QStringList{QStringLiteral("Invalid data type for 'Mixer'.")});
    EXPECT_EQ(MixerCommandLine, QStringLiteral("/usr/bin/first"));
}

TEST_F(DialogTest, FailedWriteIsReportedYetClosesAndTheNewTextIsUsed)
{
    TNastaveni dialog;
    const QString chosen = makeProgram(QStringLiteral("mixer"));
    // A file where the key's folder belongs: reading finds nothing, writing cannot make the key.
    QFile blocker(storeFolder());
    // Opening succeeds because neither constructing the dialog nor makeProgram has created a
    // folder of that name. The file has to be in place before the dialog is shown, since showing
    // it would create the key.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    EXPECT_TRUE(runModal(dialog, [&] {
        change(dialog, chosen);
        QTest::mouseClick(dialog.OKBtn, Qt::LeftButton);
    }));
    // One message means that the read at the start of the showing stayed silent and the write
    // alone was reported. The chosen program still takes effect for this run, although the store
    // does not have it.
    EXPECT_EQ(m_errorBoxes, QStringList{QStringLiteral("Failed to create key .")});
    EXPECT_EQ(MixerCommandLine, chosen);
}

// Three entries in one folder tell the filters apart: an executable file, a plain file and a
// subfolder. The programs filter must keep the subfolder, or the user could not move into it.
TEST_F(DialogTest, ChooserListsProgramsFromUsrBinAndKeepsAllFiles)
{
    const QString program = makeProgram(QStringLiteral("prog"));
    QFile data(QFileInfo(program).dir().filePath(QStringLiteral("notes.txt")));
    ASSERT_TRUE(data.open(QIODevice::WriteOnly));
    data.close();
    QDir(QFileInfo(program).dir()).mkdir(QStringLiteral("sub"));

    TNastaveni dialog;
    QFileDialog* chooser = dialog.OpenDialog2();
    EXPECT_EQ(chooser->nameFilters(), (QStringList{TNastaveni::programsFilter, TNastaveni::allFilesFilter}));
    EXPECT_EQ(chooser->selectedNameFilter(), TNastaveni::programsFilter);
    // Checked only where the folder exists, so the test also passes on a system without it.
    if (QDir(QStringLiteral("/usr/bin")).exists()) {
        EXPECT_EQ(chooser->directory().absolutePath(), QStringLiteral("/usr/bin"));
    }

    // The list the user sees is a proxy model on top of the file system model. The rows are read
    // from the proxy because that is where filtering has taken effect.
    auto* proxy = qobject_cast<QSortFilterProxyModel*>(chooser->proxyModel());
    ASSERT_NE(proxy, nullptr);
    auto* files = qobject_cast<QFileSystemModel*>(proxy->sourceModel());
    ASSERT_NE(files, nullptr);
    const QString folder = QFileInfo(program).absolutePath();
    chooser->setDirectory(folder);
    const auto shown = [&] {
        QStringList names;
        // Indexes belong to one model, so the folder's index in the file system model has to be
        // mapped before the proxy can use it. It is looked up anew at each call because the rows
        // change while the folder loads.
        const QModelIndex parent = proxy->mapFromSource(files->index(folder));
        for (int row = 0; row < proxy->rowCount(parent); ++row)
            names << proxy->index(row, 0, parent).data().toString();
        names.sort();
        return names;
    };
    // QFileSystemModel reads folders in the background, so the rows come some time after
    // setDirectory. Waiting for the program to appear stops the comparison below from running on
    // an empty list.
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown().contains(QStringLiteral("prog")); }, 5000));
    EXPECT_EQ(shown(), (QStringList{QStringLiteral("prog"), QStringLiteral("sub")}));

    // Setting the filter from code does not emit filterSelected, so the next line emits it by
    // hand. The plain file must then join the other two entries.
    chooser->selectNameFilter(TNastaveni::allFilesFilter);
    emit chooser->filterSelected(TNastaveni::allFilesFilter); // as the chooser's combo box does
    EXPECT_EQ(shown(), (QStringList{QStringLiteral("notes.txt"), QStringLiteral("prog"), QStringLiteral("sub")}));
}

// A stand-in for the main window: the hidden shortcuts, counting what fires.
class ShortcutWindow : public QWidget {
public:
    // The shortcuts have Qt's default context and work while this window is active. A modal dialog
    // on top of it must keep them from firing.
    ShortcutWindow()
    {
        for (const Qt::Key key : {Qt::Key_Escape, Qt::Key_F12, Qt::Key_F1, Qt::Key_Space}) {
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

// Presses two of the window's shortcut keys while the box is up, closes the box, and then tries
// one of them again with the window active.
TEST_P(AboutBoxCloseTest, ClosesOnlyTheBox)
{
    ShortcutWindow window;
    window.show();
    ASSERT_TRUE(waitActive(window));
    TAboutBox box(&window);

    EXPECT_TRUE(runModal(box, [&] {
        EXPECT_EQ(QApplication::focusWidget(), box.OKButton);
        // Keys of the main window do nothing while the box is up, and not the box either.
        pressKey(box, Qt::Key_F1);
        pressKey(box, Qt::Key_F12);
        EXPECT_TRUE(box.isVisible());
        GetParam().close(box);
    }));

    // Covers the closing keys too: Esc and Space are shortcuts of this window as well as ways to
    // close the box, so a key that leaked through would be counted here.
    EXPECT_EQ(window.fired, 0);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // The main window takes keys again (activated by hand: no window manager off screen).
    window.activateWindow();
    ASSERT_TRUE(waitActive(window));
    QTest::keyClick(&window, Qt::Key_F1);
    // Also guards the zero above: if the shortcuts did not work at all, that check would pass
    // without proving anything.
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
    // The parameter is a factory, so the first pair of parentheses fetches it and the second calls
    // it. The dialog is thereby built inside the test, after SetUp has redirected the store.
    const std::unique_ptr<QDialog> dialog = GetParam()();
    const QPoint screenCentre = QGuiApplication::primaryScreen()->availableGeometry().center();
    QPoint moved;
    EXPECT_TRUE(runModal(*dialog, [&] {
        // Allows two pixels in all, horizontal and vertical together, because centring a frame on
        // whole pixels involves rounding.
        EXPECT_LE((dialog->frameGeometry().center() - screenCentre).manhattanLength(), 2);
        // An offset in both directions, well beyond the tolerance above, so a dialog centred again
        // at the second showing could not pass for one that kept its place.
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

    // A fixed size puts the check mark at a known place whatever the layout would have chosen.
    // grab() renders the button without the box being shown.
    box.OKButton->resize(77, 27);
    const QImage button = box.OKButton->grab().toImage();
    int green = 0;
    int olive = 0;
    // Scans the leftmost 22 columns over the full height, so a mark drawn further right would not
    // be counted. The comparisons yield 0 or 1 and are summed; they match exact colours, so
    // blended pixels count for neither.
    for (int y = 0; y < button.height(); ++y)
        for (int x = 0; x < 22; ++x) {
            const QColor c = button.pixelColor(x, y);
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
    // The lightness in the middle of the box serves as the reference, which keeps the test
    // independent of the theme's actual colours.
    const int face = box.pixelColor(box.width() / 2, box.height() / 2).lightness();
    // The first line clearly darker than the face: looked for right of the title, where
    // nothing but the frame is drawn, and left of it.
    auto frameTop = [&](int x) {
        // Goes down one column and returns the first row more than 40 darker than the face: with a
        // face of 240, a pixel of 199 counts and one of 200 does not. It returns -1 when there is
        // no such row, which the caller asserts against before using the number.
        for (int y = 0; y < box.height(); ++y)
            if (box.pixelColor(x, y).lightness() < face - 40)
                return y;
        return -1;
    };
    const int titleHeight = QFontMetrics(dialog.GroupBox1->font()).height();
    const int right = frameTop(box.width() - 12);
    ASSERT_GE(right, 0);
    EXPECT_LT(right, titleHeight) << "the line runs through the title, not below it";
    // Rows in the grabbed image and the label's y are both measured from the top of the group box,
    // so they compare directly. The 2 leaves room below the first dark row.
    EXPECT_LT(right + 2, dialog.Label2->y()) << "the label sits clear below the line";
    EXPECT_EQ(frameTop(3), right) << "the same line left of the title";
}

// ---- The output group ----

const QString defaultSoundFont = QStringLiteral("/usr/share/sounds/sf2/FluidR3_GM.sf2");

// The application's side of the output hooks: what plays, the JACK ports there are, and what
// the dialog asked of it.
struct FakeEngine {
    OutputChoice playing;
    // A missing list means no server, an empty list means a server without ports; the dialog shows
    // the two differently.
    std::optional<QStringList> ports = QStringList{QStringLiteral("fluidsynth:midi_00"), QStringLiteral("Hydrogen:in")};
    QStringList silent;  // the servers that do not answer
    // An empty text means the file is accepted. Otherwise it is the reason, which the dialog puts
    // into its own message.
    QString refusal;       // checkSoundFont's answer
    QString applyFailure;  // apply's answer
    QStringList checked;
    // Records attempts, including those that fail, so its size tells how often OK asked for a
    // change.
    QList<OutputChoice> applied;

    // The lambdas keep the engine's address and read its fields at the time of the call. A test
    // can therefore change the engine after handing over the hooks, but the engine must outlive
    // the dialog that uses them.
    OutputHooks hooks()
    {
        OutputHooks h;
        h.current = [this] { return playing; };
        h.defaultSoundFont = [] { return defaultSoundFont; };
        // The settings dialog calls this on a thread of its own, without a lock on these fields.
        // Tests therefore change ports and silent before a showing or after runModal has seen the
        // listing finish.
        h.listPorts = [this] { return PortListing(ports, silent); };
        h.checkSoundFont = [this](const QString& path) {
            checked << path;
            return refusal;
        };
        h.apply = [this](const OutputChoice& choice) {
            applied << choice;
            // The playing choice changes on success alone. The next showing asks current again, so
            // after a failure the dialog shows the old output.
            if (applyFailure.isEmpty())
                playing = choice;
            return applyFailure;
        };
        return h;
    }
};

// Picks an entry of a combo box by its data, as a user picks it from the list.
void selectData(QComboBox* combo, const QString& data)
{
    const int index = combo->findData(data);
    // findData gives -1 for an entry that is not there. Without the assertion setCurrentIndex(-1)
    // would clear the selection, and the test would fail later with a less clear message.
    ASSERT_GE(index, 0) << data.toStdString();
    combo->setCurrentIndex(index);
}

QStringList items(const QComboBox* combo)
{
    QStringList texts;
    for (int i = 0; i < combo->count(); ++i)
        texts << combo->itemText(i);
    return texts;
}

// Adds a settings dialog wired to a fake engine. The members are public because the edit functions
// in the test parameters call makeFile from outside the class.
class OutputTest : public DialogTest {
public:
    void SetUp() override
    {
        // The base comes first, so the store is redirected and the error box handler is in place
        // before the dialog is given its hooks.
        DialogTest::SetUp();
        dialog.setOutputHooks(engine.hooks());
    }

    // A file in the throwaway home; its contents do not matter to faked hooks.
    QString makeFile(const QString& name) const
    {
        // m_home is private to the base class, so the temporary folder is found as the parent of
        // the store folder.
        const QString path = QFileInfo(storeFolder()).path() + QLatin1Char('/') + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("RIFF");
        return path;
    }

    // The three values as the store holds them; "(absent)" for a missing one.
    QStringList storedOutput() const
    {
        const QSettings file(storeFile(), QSettings::IniFormat);
        QStringList values;
        for (const char* name : {"SoundFont", "MidiOut", "StartReset"})
            values << file.value(QLatin1String(name), QStringLiteral("(absent)")).toString();
        return values;
    }

    // Declared before the dialog so that it is destroyed after it; the dialog's hooks point into
    // this object. The dialog itself is built before SetUp runs, which works because it reads the
    // store when it is shown.
    FakeEngine engine;
    TNastaveni dialog;
};

// One change in the output group, then OK: applied once and stored as a whole.
struct OutputEdit {
    const char* label;
    // Changes one control and returns a default OutputChoice with the matching field set. The
    // comparison thus also shows that the other two fields stayed at their defaults.
    std::function<OutputChoice(OutputTest&, TNastaveni&)> edit;  // returns the choice it made
};

class OutputEditThenOkTest : public OutputTest, public testing::WithParamInterface<OutputEdit> {};

// The fake engine starts with a default choice, which the dialog shows as the default SoundFont,
// the built-in synthesiser and a GM reset. The edit must stay inside the dialog until OK, then
// reach the engine once and the store as a whole.
TEST_P(OutputEditThenOkTest, AppliesAndStoresTheChoice)
{
    OutputChoice expected;
    EXPECT_TRUE(runModal(dialog, [&] {
        EXPECT_EQ(dialog.SoundFontName->text(), QStringLiteral("FluidR3_GM.sf2 (default)"));
        EXPECT_EQ(dialog.OutputCombo->currentText(), QStringLiteral("Built-in synthesiser"));
        EXPECT_EQ(dialog.ResetCombo->currentText(), QStringLiteral("GM"));
        expected = GetParam().edit(*this, dialog);
        EXPECT_TRUE(engine.applied.isEmpty()) << "nothing is applied before OK";
        QTest::mouseClick(dialog.OKBtn, Qt::LeftButton);
    }));
    EXPECT_EQ(engine.applied, QList<OutputChoice>{expected});
    // A new Settings object reads the choice back, so the comparison covers writing and reading
    // together.
    EXPECT_EQ(Settings().outputChoice(), expected);
    EXPECT_EQ(stored(), notDefined + QChar(0)) << "the volume control's OK is unchanged";
    EXPECT_TRUE(m_errorBoxes.isEmpty());

    // Shown again as it now plays; a second OK has nothing to apply.
    EXPECT_TRUE(runModal(dialog, [&] {
        EXPECT_EQ(dialog.shownOutputChoice(), expected);
        QTest::mouseClick(dialog.OKBtn, Qt::LeftButton);
    }));
    // Still one after the second OK: the engine now plays the shown choice, so the dialog finds no
    // difference and does not ask again.
    EXPECT_EQ(engine.applied.size(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutputEditThenOkTest,
    testing::Values(
        OutputEdit{"SoundFontFromTheChooser",
                   [](OutputTest& t, TNastaveni& d) {
                       const QString path = t.makeFile(QStringLiteral("Grand Piano.SF3"));
                       changeSoundFont(d, path);
                       EXPECT_EQ(d.SoundFontName->text(), QStringLiteral("Grand Piano.SF3"));
                       // The name shows the file without its folder; the full path is available in
                       // the tool tip.
                       EXPECT_EQ(d.SoundFontName->toolTip(), path);
                       OutputChoice c;
                       c.soundFont = pathBytes(path);
                       return c;
                   }},
        OutputEdit{"JackPort",
                   [](OutputTest&, TNastaveni& d) {
                       selectData(d.OutputCombo, QStringLiteral("Hydrogen:in"));
                       EXPECT_EQ(d.OutputCombo->currentText(), QStringLiteral("Hydrogen:in"));
                       OutputChoice c;
                       c.midiOut = "Hydrogen:in";
                       return c;
                   }},
        OutputEdit{"UnconnectedJackPort",
                   [](OutputTest&, TNastaveni& d) {
                       // An entry's data and its text can differ: the choice stores the word jack,
                       // while the list shows a description. For a named port both are the same
                       // text.
                       selectData(d.OutputCombo, QStringLiteral("jack"));
                       EXPECT_EQ(d.OutputCombo->currentText(), QStringLiteral("JACK port, unconnected"));
                       OutputChoice c;
                       c.midiOut = "jack";
                       return c;
                   }},
        OutputEdit{"StartReset",
                   [](OutputTest&, TNastaveni& d) {
                       d.ResetCombo->setCurrentIndex(d.ResetCombo->findText(QStringLiteral("XG")));
                       OutputChoice c;
                       c.startReset = StartReset::XG;
                       return c;
                   }}),
    [](const testing::TestParamInfo<OutputEdit>& info) { return std::string(info.param.label); });

// Every control changed, then the showing ends without OK: nothing applied, nothing stored.
class OutputCloseWithoutOkTest : public OutputTest,
                                 public testing::WithParamInterface<std::pair<const char*, std::function<void(TNastaveni&)>>> {};

TEST_P(OutputCloseWithoutOkTest, ChangesNothing)
{
    OutputChoice old;
    old.soundFont = pathBytes(makeFile(QStringLiteral("old.sf2")));
    old.midiOut = "fluidsynth:midi_00";
    old.startReset = StartReset::GS;
    // Stored and playing are made equal, so whatever differs afterwards must come from the
    // abandoned edits.
    Settings().setOutputChoice(old);
    engine.playing = old;
    // Taken as raw bytes so that the later comparison covers the whole file, including the volume
    // control's value, which must not appear either.
    const QByteArray before = [&] {
        QFile in(storeFile());
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    }();

    EXPECT_TRUE(runModal(dialog, [&] {
        EXPECT_EQ(dialog.shownOutputChoice(), old);
        changeSoundFont(dialog, makeFile(QStringLiteral("new.sf2")));
        selectData(dialog.OutputCombo, QStringLiteral("jack"));
        // Row 0 is None and the old choice was GS, so with the two lines above all three fields
        // now differ from the old choice.
        dialog.ResetCombo->setCurrentIndex(0);
        EXPECT_NE(dialog.shownOutputChoice(), old);
        GetParam().second(dialog);
    }));
    EXPECT_TRUE(engine.applied.isEmpty());
    QFile in(storeFile());
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    EXPECT_EQ(in.readAll(), before);

    EXPECT_TRUE(runModal(dialog, [&] {
        EXPECT_EQ(dialog.shownOutputChoice(), old) << "the abandoned choice is not shown again";
        EXPECT_EQ(dialog.SoundFontName->text(), QStringLiteral("old.sf2"));
        pressKey(dialog, Qt::Key_Escape);
    }));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutputCloseWithoutOkTest,
    testing::Values(
        std::pair<const char*, std::function<void(TNastaveni&)>>{
            "CancelClicked", [](TNastaveni& d) { QTest::mouseClick(d.CancelBtn, Qt::LeftButton); }},
        std::pair<const char*, std::function<void(TNastaveni&)>>{
            "Esc", [](TNastaveni& d) { pressKey(d, Qt::Key_Escape); }},
        std::pair<const char*, std::function<void(TNastaveni&)>>{"CloseBox", [](TNastaveni& d) { d.close(); }}),
    [](const auto& info) { return std::string(info.param.first); });

// The playing choice can differ from the store, here because it came from the command line. OK
// writes the output when the user has changed it, so a choice meant for one run does not become
// permanent.
TEST_F(OutputTest, OkWithoutAChangeKeepsACommandLineChoiceOutOfTheStore)
{
    // This run plays what the command line named; nothing is stored.
    engine.playing.midiOut = "fluidsynth:midi_00";
    engine.playing.startReset = StartReset::None;
    EXPECT_TRUE(runModal(dialog, [&] {
        EXPECT_EQ(dialog.OutputCombo->currentText(), QStringLiteral("fluidsynth:midi_00"));
        EXPECT_EQ(dialog.ResetCombo->currentText(), QStringLiteral("None"));
        // Changed and changed back is no change.
        dialog.ResetCombo->setCurrentIndex(3);
        dialog.ResetCombo->setCurrentIndex(0);
        pressKey(dialog, Qt::Key_Return);
    }));
    EXPECT_TRUE(engine.applied.isEmpty());
    EXPECT_EQ(storedOutput(), (QStringList{QStringLiteral("(absent)"), QStringLiteral("(absent)"), QStringLiteral("(absent)")}));
    EXPECT_EQ(stored(), notDefined + QChar(0)) << "the volume control is stored as ever";
}

TEST_F(OutputTest, UnloadableSoundFontIsRefusedAndTheOldOneStays)
{
    engine.playing.soundFont = pathBytes(makeFile(QStringLiteral("good.sf2")));
    engine.refusal = QStringLiteral("Not a SoundFont file.");
    const QString garbage = makeFile(QStringLiteral("garbage.sf2"));
    EXPECT_TRUE(runModal(dialog, [&] {
        changeSoundFont(dialog, garbage);
        // Already checked at this point, before OK: the file is tried as soon as it is picked, and
        // a refused one never reaches the controls.
        EXPECT_EQ(engine.checked, QStringList{garbage});
        EXPECT_EQ(m_errorBoxes,
                  QStringList{QStringLiteral("The SoundFont %1 cannot be used: Not a SoundFont file.").arg(garbage)});
        EXPECT_EQ(dialog.SoundFontName->text(), QStringLiteral("good.sf2"));
        EXPECT_EQ(dialog.SoundFontName->toolTip(), pathText(engine.playing.soundFont));
        // With the old SoundFont still shown there is no difference from what plays, so this OK
        // applies nothing and leaves the output values absent.
        QTest::mouseClick(dialog.OKBtn, Qt::LeftButton);
    }));
    EXPECT_TRUE(engine.applied.isEmpty());
    EXPECT_EQ(storedOutput().first(), QStringLiteral("(absent)"));
}

// Pins the order of work on OK: the volume control is stored first, then the output is applied,
// and the output is stored if that succeeded. A failure in the middle must leave the first step
// done and the last one undone.
TEST_F(OutputTest, FailedApplyIsReportedAndNothingIsStored)
{
    engine.applyFailure = QStringLiteral("Cannot connect to Hydrogen:in");
    EXPECT_TRUE(runModal(dialog, [&] {
        selectData(dialog.OutputCombo, QStringLiteral("Hydrogen:in"));
        QTest::mouseClick(dialog.OKBtn, Qt::LeftButton);
    })) << "OK closes the dialog all the same";
    // The single entry is the failed attempt; the fake engine records the request before it
    // answers.
    EXPECT_EQ(engine.applied.size(), 1);
    EXPECT_EQ(m_errorBoxes, QStringList{QStringLiteral("The output stays as it was: Cannot connect to Hydrogen:in.")});
    EXPECT_EQ(storedOutput()[1], QStringLiteral("(absent)"));
    EXPECT_EQ(stored(), notDefined + QChar(0)) << "the volume control is stored before";
    EXPECT_TRUE(runModal(dialog, [&] {
        EXPECT_EQ(dialog.OutputCombo->currentText(), QStringLiteral("Built-in synthesiser"));
        pressKey(dialog, Qt::Key_Escape);
    }));
}

// The output list for the ports the hook reports (nullopt: no JACK server) and the choice
// that plays.
struct PortListCase {
    const char* label;
    std::optional<QStringList> ports;
    QString midiOut;
    // The rows after the two fixed ones, whereas the two row numbers below count from the top of
    // the whole list.
    QStringList shown;
    int selected;
    int disabled;  // the row that cannot be chosen; -1: none
    QStringList silent{};  // the servers that do not answer
};

class PortListTest : public OutputTest, public testing::WithParamInterface<PortListCase> {};

// Checks the texts, the selected row and the enabled state row by row, then presses OK. The
// playing choice must survive even when its port is not in the listing.
TEST_P(PortListTest, ListsThePortsAndKeepsTheChoice)
{
    const PortListCase& c = GetParam();
    engine.ports = c.ports;
    engine.silent = c.silent;
    engine.playing.midiOut = c.midiOut.toStdString();
    EXPECT_TRUE(runModal(dialog, [&] {
        const QStringList fixed = {QStringLiteral("Built-in synthesiser"), QStringLiteral("JACK port, unconnected")};
        EXPECT_EQ(items(dialog.OutputCombo), fixed + c.shown);
        EXPECT_EQ(dialog.OutputCombo->currentIndex(), c.selected);
        // A combo box uses a QStandardItemModel unless given another model, and its items carry
        // the enabled flag that makes a message row impossible to choose.
        auto* model = qobject_cast<QStandardItemModel*>(dialog.OutputCombo->model());
        ASSERT_NE(model, nullptr);
        for (int row = 0; row < model->rowCount(); ++row)
            EXPECT_EQ(model->item(row)->isEnabled(), row != c.disabled) << row;
        pressKey(dialog, Qt::Key_Return);
    }));
    EXPECT_TRUE(engine.applied.isEmpty()) << "a port not listed stays the choice through OK";
}

// In GonePortStaysListed the listing has a:in while gone:in plays: rows 0 and 1 are fixed, a:in is
// row 2, and the playing port is added as row 3 and selected. In NoServerKeepsThePort the disabled
// message takes row 2, which again puts the port at row 3. The last case has a message and a real
// port together, since one server can be silent while another answers.
INSTANTIATE_TEST_SUITE_P(
    Cases, PortListTest,
    testing::Values(
        PortListCase{"Ports", QStringList{QStringLiteral("a:in"), QStringLiteral("b:in")}, QStringLiteral("b:in"),
                     {QStringLiteral("a:in"), QStringLiteral("b:in")}, 3, -1},
        PortListCase{"NoPorts", QStringList{}, QString(), {}, 0, -1},
        PortListCase{"GonePortStaysListed", QStringList{QStringLiteral("a:in")}, QStringLiteral("gone:in"),
                     {QStringLiteral("a:in"), QStringLiteral("gone:in")}, 3, -1},
        PortListCase{"NoServer", std::nullopt, QStringLiteral("jack"), {TNastaveni::noMidiServer}, 1, 2},
        PortListCase{"NoServerKeepsThePort", std::nullopt, QStringLiteral("a:in"),
                     {TNastaveni::noMidiServer, QStringLiteral("a:in")}, 3, 2},
        PortListCase{"SilentServer", std::nullopt, QStringLiteral("jack"),
                     {QStringLiteral("JACK: the server does not answer")}, 1, 2, {QStringLiteral("JACK")}},
        PortListCase{"SilentServerThenOneThatAnswers", QStringList{QStringLiteral("a:in")}, QStringLiteral("a:in"),
                     {QStringLiteral("JACK: the server does not answer"), QStringLiteral("a:in")}, 3, 2,
                     {QStringLiteral("JACK")}}),
    [](const testing::TestParamInfo<PortListCase>& info) { return std::string(info.param.label); });

// A listing held up by a server that does not answer keeps the dialog answering: it shows
// that it looks, takes keys meanwhile, and fills the list in when the answer comes, with
// the user's pick kept.
TEST_F(OutputTest, PortsFillInWhenTheListingAnswers)
{
    auto answer = std::make_shared<std::promise<void>>();
    // A shared future can be copied, which a lambda kept in a std::function requires; a plain
    // future cannot.
    std::shared_future<void> answered = answer->get_future().share();
    OutputHooks hooks = engine.hooks();
    hooks.listPorts = [answered] {
        // Holds the listing thread here until the test releases it, while the dialog's own thread
        // goes on handling events.
        answered.wait();
        return PortListing(QStringList{QStringLiteral("late:in")});
    };
    dialog.setOutputHooks(hooks);
    // Does the job of runModal by hand, because runModal waits for the ports before it acts, and
    // this listing does not answer until the test lets it.
    QTimer::singleShot(0, &dialog, [&] {
        ASSERT_TRUE(waitActive(dialog));
        EXPECT_FALSE(dialog.portsListed());
        EXPECT_GE(dialog.OutputCombo->findText(TNastaveni::lookingForPorts), 0);
        selectData(dialog.OutputCombo, QStringLiteral("jack"));
        // Released after the pick, so the list is filled in around a selection the user has
        // already made. The late entry replaces the searching row, and the pick must still be
        // jack.
        answer->set_value();
        EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.portsListed(); }, 10000));
        EXPECT_EQ(items(dialog.OutputCombo).mid(2), QStringList{QStringLiteral("late:in")});
        EXPECT_EQ(dialog.OutputCombo->currentData().toString(), QStringLiteral("jack"));
        pressKey(dialog, Qt::Key_Escape);
    });
    EXPECT_EQ(dialog.exec(), QDialog::Rejected);
}

TEST_F(OutputTest, PortsAreReadAtEachShowing)
{
    EXPECT_TRUE(runModal(dialog, [&] { pressKey(dialog, Qt::Key_Escape); }));
    // Changed between two showings, while no listing is running. The same dialog object must pick
    // it up, so the list cannot be kept from the first showing.
    engine.ports->append(QStringLiteral("late:in"));
    EXPECT_TRUE(runModal(dialog, [&] {
        EXPECT_GE(dialog.OutputCombo->findData(QStringLiteral("late:in")), 0);
        // Takes effect at the next showing. The port list of the current one has already been
        // read.
        engine.ports.reset();
        pressKey(dialog, Qt::Key_Escape);
    }));
    EXPECT_TRUE(runModal(dialog, [&] {
        EXPECT_LT(dialog.OutputCombo->findData(QStringLiteral("late:in")), 0);
        EXPECT_GE(dialog.OutputCombo->findText(TNastaveni::noMidiServer), 0);
        pressKey(dialog, Qt::Key_Escape);
    }));
}

// Without hooks there is nothing to ask for the playing choice, the ports or a SoundFont check, so
// the dialog shows the stored choice and OK writes back to the store.
TEST_F(DialogTest, WithoutHooksTheOutputGroupWorksOnTheStore)
{
    OutputChoice old;
    old.midiOut = "a:in";
    old.startReset = StartReset::XG;
    Settings().setOutputChoice(old);
    const QString chosen = makeProgram(QStringLiteral("any.sf2"));

    TNastaveni dialog;
    EXPECT_TRUE(runModal(dialog, [&] {
        EXPECT_EQ(dialog.SoundFontName->text(), QStringLiteral("System default"));
        EXPECT_EQ(dialog.shownOutputChoice(), old);
        EXPECT_EQ(dialog.OutputCombo->count(), 3) << "built-in, our own port and the stored one";
        changeSoundFont(dialog, chosen);
        EXPECT_EQ(dialog.SoundFontName->text(), QStringLiteral("any.sf2"));
        QTest::mouseClick(dialog.OKBtn, Qt::LeftButton);
    }));
    // Only the SoundFont changed, so the stored port and reset must come back as they were,
    // although no listing ever confirmed the port.
    old.soundFont = pathBytes(chosen);
    EXPECT_EQ(Settings().outputChoice(), old);
    EXPECT_TRUE(m_errorBoxes.isEmpty());
}

TEST_F(DialogTest, SoundFontChooserListsSoundFontsInAnyCaseFromTheCurrentFolder)
{
    const QString folder = QFileInfo(storeFolder()).path() + QStringLiteral("/fonts");
    ASSERT_TRUE(QDir().mkpath(folder));
    // The names mix lower, upper and mixed case extensions, and the last one must be filtered out.
    for (const char* name : {"a.sf2", "B.SF3", "c.Sf2", "notes.txt"}) {
        QFile file(folder + QLatin1Char('/') + QLatin1String(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    FakeEngine engine;
    // The playing SoundFont decides where the chooser opens, which is checked below against this
    // folder.
    engine.playing.soundFont = pathBytes(folder + QStringLiteral("/a.sf2"));
    TNastaveni dialog;
    dialog.setOutputHooks(engine.hooks());

    QStringList listed;
    EXPECT_TRUE(runModal(dialog, [&] {
        QFileDialog* chooser = dialog.SoundFontDialog();
        EXPECT_EQ(chooser->nameFilters(), (QStringList{TNastaveni::soundFontsFilter, TNastaveni::allFilesFilter}));
        EXPECT_EQ(chooser->windowTitle(), "Choose a SoundFont");
        // Queued before the click for the same reason as in pickFile: the click does not return
        // while the chooser is open. It is written out here because the test has to look at the
        // list before it cancels.
        QTimer::singleShot(0, chooser, [&] {
            EXPECT_EQ(chooser->directory().absolutePath(), folder);
            auto* files = chooser->findChild<QFileSystemModel*>();
            ASSERT_NE(files, nullptr);
            const QModelIndex parent = files->index(folder);
            // The folder is read in the background; a filter that drops a file leaves fewer.
            (void)QTest::qWaitFor([&] { return files->rowCount(parent) >= 3; }, 5000);
            for (int row = 0; row < files->rowCount(parent); ++row)
                listed << files->index(row, 0, parent).data().toString();
            listed.sort();
            chooser->reject();
        });
        QTest::mouseClick(dialog.SoundFontBtn, Qt::LeftButton);
        dialog.activateWindow();
        EXPECT_TRUE(waitActive(dialog));
        pressKey(dialog, Qt::Key_Escape);
    }));
    // QString sorts by character code, so the capital B comes before the small a.
    EXPECT_EQ(listed, (QStringList{QStringLiteral("B.SF3"), QStringLiteral("a.sf2"), QStringLiteral("c.Sf2")}));
}

// Values of other programs and lines written by hand stay byte for byte; the three values
// replace their own lines or join the general section.
TEST_F(DialogTest, OutputStoreRoundTripKeepsEverythingElse)
{
    // The SoundFont line under [Other] has the same key name as one of our values but belongs to
    // another section, so it must be left alone.
    writeStoreFile("; mine\nMixer=/usr/bin/mixer \"a b\", c\nMidiOut=old\n\n[Other]\nSoundFont=not ours\n");
    OutputChoice choice;
    // Contains a non-ASCII letter, a comma and quotes, which have to be escaped or quoted in an
    // INI file and still come back byte for byte.
    choice.soundFont = "/home/zoë/fonts/Piano, \"Grand\".sf2";
    choice.midiOut = "a2j:Midi Through [14] (capture): Midi Through Port-0";
    choice.startReset = StartReset::None;
    Settings().setOutputChoice(choice);

    QFile in(storeFile());
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    QList<QByteArray> lines = in.readAll().split('\n');
    // The file had 7 pieces when split at line ends, counting the empty one after the last
    // newline. MidiOut replaces its own line and the other two values add one each, which makes 9.
    ASSERT_EQ(lines.size(), 9);
    EXPECT_TRUE(lines[2].startsWith("MidiOut=\"@String(a2j:")) << "in its old line's place";
    EXPECT_TRUE(lines[3].startsWith("SoundFont=")) << "added to the general section";
    EXPECT_TRUE(lines[4].startsWith("StartReset="));
    // Drops the three lines from index 2 on, so what remains must equal the original text without
    // its MidiOut line.
    lines.remove(2, 3);
    EXPECT_EQ(lines.join('\n'), QByteArray("; mine\nMixer=/usr/bin/mixer \"a b\", c\n\n[Other]\nSoundFont=not ours\n"));
    EXPECT_EQ(Settings().outputChoice(), choice);
    EXPECT_EQ(Settings().mixerCommandLine(), QStringLiteral("/usr/bin/mixer \"a b\", c"));
}

// What the store's values read as.
struct LoadCase {
    const char* label;
    QByteArray file;
    OutputChoice expected;
};

class OutputLoadTest : public DialogTest, public testing::WithParamInterface<LoadCase> {};

TEST_P(OutputLoadTest, ReadsTheValuesOrTheirDefaults)
{
    writeStoreFile(GetParam().file);
    EXPECT_EQ(Settings().outputChoice(), GetParam().expected);
}

// A value without the trailing NUL reads just as well. A missing value gives its default, and an
// unknown reset name gives GM instead of an error.
INSTANTIATE_TEST_SUITE_P(
    Cases, OutputLoadTest,
    testing::Values(LoadCase{"Absent", "Mixer=x\n", OutputChoice{}},
                    LoadCase{"WrittenByHand", "SoundFont=/a b.sf2\nMidiOut=jack\nStartReset=XG\n",
                             OutputChoice{"/a b.sf2", "jack", StartReset::XG}},
                    LoadCase{"UnknownReset", "StartReset=gm2\n",
                             OutputChoice{"", "", StartReset::GM}}),
    [](const testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.label); });

// A store that cannot take all three values takes none: the file stays as it was.
struct StoreFailureCase {
    const char* label;
    QByteArray file;
    const char* error;
};

class OutputStoreFailureTest : public DialogTest, public testing::WithParamInterface<StoreFailureCase> {};

// The starting file is one where a value cannot be written so that it reads back. The error names
// the value that failed, and the byte comparison proves that nothing was left half written.
TEST_P(OutputStoreFailureTest, WritesAllThreeOrNone)
{
    writeStoreFile(GetParam().file);
    OutputChoice choice;
    choice.soundFont = "/new.sf2";
    choice.midiOut = "new:in";
    try {
        Settings().setOutputChoice(choice);
        // Reached when no exception came. ADD_FAILURE marks the test as failed but lets it go on
        // to the check of the file.
        ADD_FAILURE() << "no error";
    } catch (const RegistryError& e) {
        EXPECT_STREQ(e.what(), GetParam().error);
    }
    QFile in(storeFile());
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    EXPECT_EQ(in.readAll(), GetParam().file);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutputStoreFailureTest,
    testing::Values(
        // Qt cannot read the file whole.
        StoreFailureCase{"Unparsable", "Other=keep\n[General\nMidiOut=old\n", "Failed to set data for 'SoundFont'"},
        // A quote left open runs on into MidiOut's line, while SoundFont's line above it
        // would have read back.
        StoreFailureCase{"OpenQuoteBeforeTheSecondValue", "SoundFont=old\nOther=\"open\nMidiOut=old\n",
                         "Failed to set data for 'MidiOut'"}),
    [](const testing::TestParamInfo<StoreFailureCase>& info) { return std::string(info.param.label); });

// The accessible names say what a button or list is for, which a short caption alone would not
// tell someone who cannot see the group box around it.
TEST_F(DialogTest, AScreenReaderHearsTheButtonsByWhatTheyChangeAndTheListsByTheirCaptions)
{
    TNastaveni dialog;
    const struct {
        QWidget* control;
        const char* name;
        QAccessible::Role role;
        // Null for the buttons, which skips the combo box checks further down.
        QLabel* caption;
    } cases[] = {
        {dialog.Button1, "Change volume control program", QAccessible::Button, nullptr},
        {dialog.SoundFontBtn, "Change SoundFont", QAccessible::Button, nullptr},
        {dialog.OutputCombo, "Play through", QAccessible::ComboBox, dialog.findChild<QLabel*>("OutputLabel")},
        {dialog.ResetCombo, "Reset at start", QAccessible::ComboBox, dialog.findChild<QLabel*>("ResetLabel")},
    };
    for (const auto& c : cases) {
        QAccessibleInterface* shown = QAccessible::queryAccessibleInterface(c.control);
        ASSERT_NE(shown, nullptr) << c.name;
        EXPECT_EQ(shown->role(), c.role) << c.name;
        EXPECT_EQ(shown->text(QAccessible::Name), c.name);
        if (!c.caption)
            continue;
        auto* combo = static_cast<QComboBox*>(c.control);
        EXPECT_EQ(shown->text(QAccessible::Value), combo->currentText()) << c.name;
        EXPECT_FALSE(combo->currentText().isEmpty()) << c.name;
        QList<QObject*> labels;  // the caption and the group box around it
        // Each entry pairs an interface with its relation; the loop gathers the objects behind
        // them. More than one label can be attached, so the test looks for the caption among them
        // and does not ask for a single entry.
        for (const auto& [label, relation] : shown->relations(QAccessible::Label))
            labels << label->object();
        EXPECT_TRUE(labels.contains(c.caption)) << c.name;
        ASSERT_EQ(shown->childCount(), 1) << c.name;
        EXPECT_EQ(shown->child(0)->object(), combo->view()) << "the popup list, " << c.name;
    }
}

TEST_F(DialogTest, ReverbAndChorusShowWhatIsStoredAndOkStoresWhatIsShown)
{
    // Off with a stored level, a level above the range, and no Chorus value at all: between them
    // they test reading, clamping and the default.
    WriteRegStrings(storeKeyPath, {{QStringLiteral("Reverb"), QStringLiteral("0")},
                                   {QStringLiteral("ReverbLevel"), QStringLiteral("40")},
                                   {QStringLiteral("ChorusLevel"), QStringLiteral("250")}});
    TNastaveni dialog;
    // Loads the controls from the store directly, without showing the dialog, so no modal loop or
    // active window is needed.
    dialog.FormActivate();
    EXPECT_FALSE(dialog.ReverbCheck->isChecked());
    EXPECT_EQ(dialog.ReverbLevel->value(), 40);
    EXPECT_FALSE(dialog.ReverbLevel->isEnabled()) << "an effect that is off has no level to set";
    EXPECT_TRUE(dialog.ChorusCheck->isChecked()) << "absent: on, as by default";
    EXPECT_EQ(dialog.ChorusLevel->value(), 100) << "clamped";

    dialog.ReverbCheck->setChecked(true);
    EXPECT_TRUE(dialog.ReverbLevel->isEnabled());
    dialog.ChorusLevel->setValue(20);
    dialog.OKBtn->click();
    EXPECT_EQ(ReadRegString(storeKeyPath, QStringLiteral("Reverb"), QString()), QStringLiteral("1"));
    // The level stayed at 40 while its effect was off, so switching reverb back on brings the old
    // setting back. Chorus, absent before, is now written as 1.
    EXPECT_EQ(ReadRegString(storeKeyPath, QStringLiteral("ReverbLevel"), QString()), QStringLiteral("40"));
    EXPECT_EQ(ReadRegString(storeKeyPath, QStringLiteral("Chorus"), QString()), QStringLiteral("1"));
    EXPECT_EQ(ReadRegString(storeKeyPath, QStringLiteral("ChorusLevel"), QString()), QStringLiteral("20"));
}

TEST_F(DialogTest, OutputGroupSitsBelowTheVolumeControlInItsStyle)
{
    TNastaveni dialog;
    // Equal minimum and maximum sizes mean that the dialog cannot be resized.
    EXPECT_EQ(dialog.minimumSize(), QSize(372, 286));
    EXPECT_EQ(dialog.maximumSize(), QSize(372, 286));
    const QRect first = dialog.GroupBox1->geometry();
    const QRect second = dialog.GroupBox2->geometry();
    // QRect::bottom() is the last row inside the rectangle, so bottom() + 1 is the first row below
    // it and the 8 is the real gap. A box at y 10 with height 50 has its bottom at 59, and the
    // next one starts at 68.
    EXPECT_EQ(second.topLeft(), QPoint(first.left(), first.bottom() + 1 + 8));
    EXPECT_EQ(second.width(), first.width());
    const QRect third = dialog.GroupBox3->geometry();
    EXPECT_EQ(third.topLeft(), QPoint(second.left(), second.bottom() + 1 + 8));
    EXPECT_EQ(third.width(), second.width());
    // With a height of 286 the last box must end on row 274, because 286 - 1 - 274 = 11.
    EXPECT_EQ(dialog.height() - 1 - third.bottom(), 11) << "the bottom margin of the old dialog";
    EXPECT_EQ(dialog.GroupBox3->font(), dialog.GroupBox2->font());
    for (QWidget* child : dialog.GroupBox3->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        EXPECT_FALSE(child->font().bold()) << child->objectName().toStdString();
        // The child's geometry is relative to the group box, so it is compared with a rectangle
        // starting at 0,0 and shrunk by 4 pixels on each side.
        EXPECT_TRUE(QRect(QPoint(0, 0), third.size()).adjusted(4, 4, -4, -4).contains(child->geometry()));
    }
    EXPECT_EQ(dialog.GroupBox2->title(), QStringLiteral("Output"));
    EXPECT_TRUE(dialog.GroupBox2->font().bold());
    EXPECT_EQ(dialog.GroupBox2->font().family(), dialog.GroupBox1->font().family());
    // Child widgets inherit their parent's font, so the bold title font would spread to them
    // unless it is set back.
    for (QWidget* child : dialog.GroupBox2->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        EXPECT_FALSE(child->font().bold()) << child->objectName().toStdString();
        EXPECT_TRUE(QRect(QPoint(0, 0), second.size()).adjusted(4, 4, -4, -4).contains(child->geometry()))
            << child->objectName().toStdString();
    }

    // The frame's top line runs through the title, above the first row.
    const QImage box = dialog.GroupBox2->grab().toImage();
    // Sampled near the bottom edge and not in the middle, where a control may lie. The loop above
    // has shown that children stay 4 pixels clear of the edge, so this row holds none of them.
    const int face = box.pixelColor(box.width() / 2, box.height() - 4).lightness();
    int line = -1;
    for (int y = 0; y < box.height() && line < 0; ++y)
        if (box.pixelColor(box.width() - 12, y).lightness() < face - 40)
            line = y;
    ASSERT_GE(line, 0);
    EXPECT_LT(line + 2, dialog.SoundFontName->y());

    // Tab goes from the buttons on the right through the volume control to the output, and
    // on to reverb and chorus.
    EXPECT_TRUE(runModal(dialog, [&] {
        QList<QWidget*> order;
        // Notes the focus before each Tab, so the list starts with the control focused at opening.
        // After ten presses the focus must be back on OK, which proves that the chain has no
        // further stops. Both level boxes take part because the effects are on by default and a
        // disabled box would be skipped.
        for (int i = 0; i < 10; ++i) {
            order << QApplication::focusWidget();
            pressKey(dialog, Qt::Key_Tab);
        }
        EXPECT_EQ(order, (QList<QWidget*>{dialog.OKBtn, dialog.CancelBtn, dialog.Button1, dialog.SoundFontBtn,
                                          dialog.OutputCombo, dialog.ResetCombo, dialog.ReverbCheck,
                                          dialog.ReverbLevel, dialog.ChorusCheck, dialog.ChorusLevel}));
        EXPECT_EQ(QApplication::focusWidget(), dialog.OKBtn);
        pressKey(dialog, Qt::Key_Escape);
    }));
}

} // namespace
