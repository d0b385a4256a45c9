// The settings store against a throwaway XDG_CONFIG_HOME.
#include "platform/launcher.h"
#include "platform/regstore.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>

namespace {

// Exercises reading and writing of text values that live in an INI file, with the last two parts
// of the key path naming the folder and the file. The fixture points XDG_CONFIG_HOME at a
// temporary folder, tests put bytes or obstacles there, call the store, and then compare the
// value, the raw bytes and the folder listing. Reads are checked for the text up to the first NUL,
// writes for leaving other lines alone. Failing writes must report their message and keep the old
// file, whether the cause is a blocked path, permissions, links or a size limit.
const QString keyPath = QStringLiteral("Software\\Velmora\\Tonvik");
const QString valueName = QStringLiteral("Mixer");

// The helpers are public and const because the failure table's functions receive a const
// StoreTest& and call them from outside the class.
class StoreTest : public testing::Test {
public:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        m_oldHome = qgetenv("XDG_CONFIG_HOME");
        // qgetenv returns an empty array both for an unset variable and for an empty one; this
        // flag lets TearDown restore the right one of the two.
        m_hadHome = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", m_home.path().toLocal8Bit());
    }

    void TearDown() override
    {
        // A test may leave the folder read-only, and then the temporary home could not be deleted
        // with its contents.
        QFile::setPermissions(folder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        if (m_hadHome)
            qputenv("XDG_CONFIG_HOME", m_oldHome);
        else
            qunsetenv("XDG_CONFIG_HOME");
    }

    QString folder() const { return m_home.path() + QStringLiteral("/Velmora"); }
    QString file() const { return folder() + QStringLiteral("/Tonvik.conf"); }

    void writeFile(const QByteArray& bytes) const
    {
        // Tests call this before the store has made the key's folder, so it is created here. The
        // file is flushed and closed when the function returns, ahead of any read by the store.
        QDir().mkpath(folder());
        QFile out(file());
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(bytes);
    }

    // Gives empty bytes for a missing file, an empty one and a folder in its place alike, so tests
    // of failing writes compare the folder listing as well.
    QByteArray fileBytes() const
    {
        QFile in(file());
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    }

    // What another reader of the INI file sees, the trailing NUL included.
    QVariant storedValue(const QString& name) const
    {
        // A slash in the name selects a section: "Group/nested" is the key nested under [Group],
        // while a plain name is looked up in the general section.
        return QSettings(file(), QSettings::IniFormat).value(name);
    }

private:
    QTemporaryDir m_home;
    QByteArray m_oldHome;
    bool m_hadHome = false;
};

// Turns the outcome into a string, so one comparison covers both the message and the case where
// nothing was thrown. Exceptions of other types pass through and fail the test in GoogleTest.
std::string errorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const RegistryError& e) {
        return e.what();
    }
    return "no error";
}

TEST_F(StoreTest, StoresTheTextWithOneNulAndReadsItBack)
{
    // The texts aim at INI syntax: commas, semicolons, a fake @String, edge blanks and text that
    // looks like an escape. Character 1 followed by the digit 7 matters because an escape \x1 with
    // a plain 7 behind it would read back as \x17. QChar(1) stands apart since a C++ literal has
    // the same trap.
    const QString texts[] = {
        QStringLiteral("/usr/bin/pavucontrol"),
        QString(),
        QStringLiteral("\"/opt/my mixer/mix\" --tab=3, ; | $(rm -rf x) @String(y)"),
        QStringLiteral("/home/zoë/bin/směšovač 🎵"),
        QStringLiteral("-- not defined --"),
        QStringLiteral("C:\\dir\\ \\\"x\\x41 \\0 \t\n\r\x1f\x7f") + QChar(1) + QStringLiteral("7 ="),
        QStringLiteral("  blanks around  "),
    };
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        WriteRegString(keyPath, valueName, text);
        // Exactly one NUL is added, so the empty text is stored as a single NUL and not as an
        // empty value.
        EXPECT_EQ(storedValue(valueName).toString(), text + QChar(0));
        EXPECT_EQ(ReadRegString(keyPath, valueName, QStringLiteral("default")), text);
        EXPECT_EQ(QDir(folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{QStringLiteral("Tonvik.conf")})
            << "no temporary or lock file is left behind";
        // Files written by earlier versions, through QSettings itself, read back as well.
        QSettings(file(), QSettings::IniFormat).setValue(valueName, text + QChar(0));
        // The temporary QSettings writes its change out when it is destroyed at the end of its
        // statement, so this read already meets the file in that form.
        EXPECT_EQ(ReadRegString(keyPath, valueName, QStringLiteral("default")), text);
    }
}

// A case with an error ignores expected, and one without an error is read with "default" as the
// fallback.
struct ReadCase {
    const char* label;
    std::optional<QByteArray> file; // nullopt: no file at all
    QString expected;
    std::string error;              // empty: no error
};

// StoreTest already derives from testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class StoreReadTest : public StoreTest, public testing::WithParamInterface<ReadCase> {};

TEST_P(StoreReadTest, ReadsUpToTheFirstNulOrFails)
{
    const ReadCase& c = GetParam();
    if (c.file)
        writeFile(*c.file);
    if (c.error.empty()) {
        EXPECT_EQ(ReadRegString(keyPath, valueName, QStringLiteral("default")), c.expected);
    } else {
        EXPECT_EQ(errorOf([] { ReadRegString(keyPath, valueName, QString()); }), c.error);
    }
    // This tells something new only for NoFile, since writeFile makes the folder itself in the
    // other cases.
    EXPECT_TRUE(QFileInfo(folder()).isDir()) << "reading creates the key";
}

// A missing value yields the fallback, but an existing empty one yields empty text. A section
// called [Mixer] is not the value Mixer. For abc\0def\0 the read stops at the first NUL and gives
// "abc". A value of another type and a file that does not parse fail with different messages.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoreReadTest,
    testing::Values(
        ReadCase{"NoFile", std::nullopt, QStringLiteral("default"), ""},
        ReadCase{"OtherKeysOnly", QByteArray("[General]\nOther=1\n[Mixer]\nx=1\n"),
                 QStringLiteral("default"), ""},
        ReadCase{"HandWritten", QByteArray("Mixer=/usr/bin/pavucontrol --tab=3\n"),
                 QStringLiteral("/usr/bin/pavucontrol --tab=3"), ""},
        ReadCase{"EmbeddedNul", QByteArray("[General]\nMixer=\"@String(abc\\0def\\0)\"\n"),
                 QStringLiteral("abc"), ""},
        ReadCase{"NoData", QByteArray("Mixer=\n"), QString(), ""},
        ReadCase{"OnlyNul", QByteArray("Mixer=\"@String(\\0)\"\n"), QString(), ""},
        ReadCase{"ByteArray", QByteArray("Mixer=@ByteArray(abc)\n"), QString(),
                 "Invalid data type for 'Mixer'"},
        ReadCase{"Unparsable", QByteArray("[General\nMixer=x\n"), QString(),
                 "Failed to get data for 'Mixer'"}),
    [](const testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.label); });

// A command line written into the file by hand reaches the launcher exactly as written, and
// is split there by the Windows rules.
struct HandWrittenCase {
    const char* label;
    QByteArray file;
    QStringList words;
};

// GoogleTest finds this by the argument's namespace and prints the label; without it, a failing
// case would be shown as a dump of the struct's bytes.
void PrintTo(const HandWrittenCase& c, std::ostream* out)
{
    *out << c.label;
}

class HandWrittenTest : public StoreTest, public testing::WithParamInterface<HandWrittenCase> {};

TEST_P(HandWrittenTest, ReachesTheLauncherAsWritten)
{
    writeFile(GetParam().file);
    EXPECT_EQ(splitWindowsCommandLine(ReadRegString(keyPath, valueName, QString())), GetParam().words);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HandWrittenTest,
    testing::Values(
        HandWrittenCase{"QuotesGroupBlanks", "Mixer=/usr/bin/mixer \"a b\" c\n",
                        {"/usr/bin/mixer", "a b", "c"}},
        HandWrittenCase{"QuotedProgram", "Mixer=\"/opt/my mixer/run\" --x\n", {"/opt/my mixer/run", "--x"}},
        HandWrittenCase{"Commas", "Mixer=/usr/bin/mixer a,b\n", {"/usr/bin/mixer", "a,b"}},
        HandWrittenCase{"CommaAndBlank", "Mixer=a, b\n", {"a,", "b"}},
        HandWrittenCase{"Backslashes", "Mixer=C:\\mix\\run.exe a\\\"b c\\d \"e\\\\\"\n",
                        {"C:\\mix\\run.exe", "a\"b", "c\\d", "e\\"}},
        HandWrittenCase{"HashAndSemicolon", "Mixer=mixer --colour=#ff0000 ;x a;b # c\n",
                        {"mixer", "--colour=#ff0000", ";x", "a;b", "#", "c"}},
        HandWrittenCase{"Utf8", "Mixer=/home/zo\xc3\xab/sm\xc4\x9b\xc5\xa1ova\xc4\x8d \"\xf0\x9f\x8e\xb5 x\"\n",
                        {QString::fromUtf8("/home/zoë/směšovač"), QString::fromUtf8("🎵 x")}},
        HandWrittenCase{"TrailingBlanks", "Mixer=mixer a \t \r\n", {"mixer", "a"}},
        HandWrittenCase{"TrailingBlanksInAnOpenQuote", "Mixer=mixer \"a b  \n", {"mixer", "a b  "}},
        HandWrittenCase{"BlanksAroundTheEqualsSign", "Other=1\n  Mixer =  mixer -v\nLast=2", {"mixer", "-v"}},
        HandWrittenCase{"GeneralSectionOnly",
                        "[Group]\nMixer=not this\n[general]\nMixer=mixer \"x\"\n; Mixer=nor this\n[Other]\nMixer=no\n",
                        {"mixer", "x"}}),
    [](const testing::TestParamInfo<HandWrittenCase>& info) { return std::string(info.param.label); });

// A write changes the value's own line, or adds one to the general section; every other
// byte of the file stays as it was. "<new>" marks where the new line stands.
struct OwnLineCase {
    const char* label;
    // Raw bytes, line breaks included, so a mix of CRLF and LF has to survive as well.
    QByteArray before;
    QByteArray after;
};

void PrintTo(const OwnLineCase& c, std::ostream* out)
{
    *out << c.label;
}

class WriteOwnLineTest : public StoreTest, public testing::WithParamInterface<OwnLineCase> {};

TEST_P(WriteOwnLineTest, KeepsEveryOtherByte)
{
    writeFile(GetParam().before);
    const QString text = QStringLiteral("/usr/bin/new \"a b\", c");
    WriteRegString(keyPath, valueName, text);

    const QByteArray bytes = fileBytes();
    // The store writes its values in the quoted @ form, which none of the hand-written lines in
    // the table use, so this finds the new line and not an old one.
    const qsizetype begin = bytes.indexOf("Mixer=\"@");
    ASSERT_GE(begin, 0) << bytes.toStdString();
    qsizetype end = begin;
    // Stops before the line break, which leaves the break itself to the comparison with the
    // expected bytes.
    while (end < bytes.size() && bytes[end] != '\r' && bytes[end] != '\n')
        ++end;
    const QByteArray line = bytes.mid(begin, end - begin);
    // The line found is put into the expected bytes, so this checks its place and surroundings,
    // not its escaping; the two reads below check its meaning.
    EXPECT_EQ(bytes, QByteArray(GetParam().after).replace("<new>", line));
    EXPECT_EQ(storedValue(valueName).toString(), text + QChar(0));
    EXPECT_EQ(ReadRegString(keyPath, valueName, QString()), text);
}

// With a value given twice the last line is the one that counts on reading, so that one is
// replaced. A new line goes behind the last general entry, ahead of the blank line and the next
// section. Lines before the first section belong to the general one, so only the empty file gains
// a [General] header.
INSTANTIATE_TEST_SUITE_P(
    Cases, WriteOwnLineTest,
    testing::Values(
        OwnLineCase{"ReplacesAHandWrittenLine",
                    "; mine\r\n[General]\r\nOther = \"x, y\" ; note\r\nMixer=/usr/bin/mixer \"a b\", c\r\n# x\r\n"
                    "[Group]\nMixer=not ours\n",
                    "; mine\r\n[General]\r\nOther = \"x, y\" ; note\r\n<new>\r\n# x\r\n[Group]\nMixer=not ours\n"},
        OwnLineCase{"ReplacesTheLastOfTwo", "Mixer=first\nMixer=second\n", "Mixer=first\n<new>\n"},
        OwnLineCase{"AddsToTheGeneralSection", "Other=1\n\n[Group]\nnested=value\n",
                    "Other=1\n<new>\n\n[Group]\nnested=value\n"},
        OwnLineCase{"AddsBeforeTheFirstSection", "[Group]\nnested=value", "<new>\n[Group]\nnested=value"},
        OwnLineCase{"AddsAfterALastLineWithoutABreak", "Other=1", "Other=1\n<new>\n"},
        OwnLineCase{"EmptyFile", "", "[General]\n<new>\n"}),
    [](const testing::TestParamInfo<OwnLineCase>& info) { return std::string(info.param.label); });

TEST_F(StoreTest, ReadFailsWhenTheFileIsNoFile)
{
    // Puts a folder where the settings file belongs, so the path exists but cannot be read as a
    // file.
    QDir().mkpath(file());
    EXPECT_EQ(errorOf([] { ReadRegString(keyPath, valueName, QString()); }),
              "Failed to get data for 'Mixer'");
}

TEST_F(StoreTest, WriteKeepsWhatOtherProgramsWrote)
{
    writeFile("[General]\nOther=keep me\nMixer=old\n[Group]\nnested=value\n");
    WriteRegString(keyPath, valueName, QStringLiteral("/usr/bin/new"));

    EXPECT_EQ(storedValue(QStringLiteral("Other")).toString(), QStringLiteral("keep me"));
    EXPECT_EQ(storedValue(QStringLiteral("Group/nested")).toString(), QStringLiteral("value"));
    EXPECT_EQ(ReadRegString(keyPath, valueName, QString()), QStringLiteral("/usr/bin/new"));
}

// Each case spoils the store in its own way; the write must fail with the message and leave
// whatever file was there untouched, with no temporary file left behind.
struct WriteFailure {
    const char* label;
    // Runs after SetUp on the fixture's own paths and puts the obstacle in place before the test
    // takes its snapshots.
    std::function<bool(const StoreTest&)> spoil; // false: cannot be set up here, skip
    std::string error;
};

class StoreWriteFailureTest : public StoreTest,
                              public testing::WithParamInterface<WriteFailure> {};

TEST_P(StoreWriteFailureTest, FailsAndKeepsTheOldFile)
{
    const WriteFailure& c = GetParam();
    if (!c.spoil(*this))
        GTEST_SKIP() << "cannot be set up here (root ignores file permissions)";
    const QByteArray before = fileBytes();
    const QStringList entriesBefore = QDir(folder()).entryList(QDir::AllEntries | QDir::Hidden);

    const std::string error = errorOf(
        [] { WriteRegString(keyPath, valueName, QStringLiteral("/usr/bin/new")); });

    // Restored before the checks, so the folder can be cleaned up whatever they find.
    QFile::setPermissions(folder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(fileBytes(), before);
    EXPECT_EQ(QDir(folder()).entryList(QDir::AllEntries | QDir::Hidden), entriesBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StoreWriteFailureTest,
    testing::Values(
        WriteFailure{"KeyBlockedByAFile",
                     [](const StoreTest& t) {
                         QFile blocker(t.folder());
                         return blocker.open(QIODevice::WriteOnly);
                     },
                     "Failed to create key "},
        WriteFailure{"FileIsAFolder",
                     [](const StoreTest& t) { return QDir().mkpath(t.file()); },
                     "Failed to set data for 'Mixer'"},
        // Writing a file that cannot be parsed back would drop its unreadable part.
        WriteFailure{"OldFileUnparsable",
                     [](const StoreTest& t) {
                         t.writeFile("Other=keep\n[General\nMixer=old\n");
                         return true;
                     },
                     "Failed to set data for 'Mixer'"},
        WriteFailure{"ReadOnlyFolder",
                     [](const StoreTest& t) {
                         t.writeFile("Mixer=old\nOther=keep\n");
                         // The user check comes first, so as root the permissions stay unchanged
                         // and the case is skipped. Without write permission on the folder the old
                         // file can still be read, but no temporary file can be made beside it.
                         return geteuid() != 0
                                && QFile::setPermissions(t.folder(),
                                                         QFile::ReadOwner | QFile::ExeOwner);
                     },
                     "Failed to set data for 'Mixer'"}),
    [](const testing::TestParamInfo<WriteFailure>& info) { return std::string(info.param.label); });

// Dotfiles kept in a repository: the settings file is a link into it. A write replaces the
// link's target, in the target's own folder and with its permissions, and leaves the links.
TEST_F(StoreTest, WritesThroughSymbolicLinks)
{
    // The temporary home is private to the fixture, so it is derived here as the parent of the
    // settings folder.
    const QString home = QFileInfo(folder()).path();
    const QString dotfiles = home + QStringLiteral("/dotfiles");
    struct Layout {
        const char* label;
        QString link;          // what the settings file points to
        QString secondLink;    // what dotfiles/second.conf points to, when it is a link
        bool targetExists;
    };
    // A relative link is resolved from the folder that holds it. "../dotfiles/second.conf" starts
    // at the settings folder, but the second link's "Tonvik.conf" starts at dotfiles; resolved
    // from the settings folder, it would lead back to the first link.
    const Layout layouts[] = {
        {"relative", QStringLiteral("../dotfiles/Tonvik.conf"), QString(), true},
        {"absolute", dotfiles + QStringLiteral("/Tonvik.conf"), QString(), true},
        {"link to a link", QStringLiteral("../dotfiles/second.conf"), QStringLiteral("Tonvik.conf"), true},
        {"target not made yet", QStringLiteral("../dotfiles/Tonvik.conf"), QString(), false},
    };
    const QString target = dotfiles + QStringLiteral("/Tonvik.conf");
    using std::filesystem::perms;
    // This is 0640, unlike both the 0600 usual for temporary files and the common 0644, so a mode
    // that was not carried over shows up.
    const perms permissions = perms::owner_read | perms::owner_write | perms::group_read;
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.label);
        // Each layout starts afresh. Removing file() deletes the link itself and not what it
        // points to.
        QDir(dotfiles).removeRecursively();
        QFile::remove(file());
        ASSERT_TRUE(QDir().mkpath(dotfiles) && QDir().mkpath(folder()));
        if (layout.targetExists) {
            QFile out(target);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write("Other=keep\nMixer=old\n");
            out.close();
            std::filesystem::permissions(target.toStdString(), permissions);
        }
        if (!layout.secondLink.isEmpty()) {
            ASSERT_TRUE(QFile::link(layout.secondLink, dotfiles + QStringLiteral("/second.conf")));
        }
        ASSERT_TRUE(QFile::link(layout.link, file()));

        WriteRegString(keyPath, valueName, QStringLiteral("/usr/bin/new"));

        EXPECT_FALSE(QFileInfo(target).isSymLink());
        // read_symlink returns the text stored in the link, so a relative link rewritten as an
        // absolute one would be noticed; QFile::symLinkTarget would give an absolute path in both
        // cases.
        EXPECT_EQ(QString::fromStdString(std::filesystem::read_symlink(file().toStdString()).string()), layout.link);
        EXPECT_EQ(ReadRegString(keyPath, valueName, QString()), QStringLiteral("/usr/bin/new"));
        if (layout.targetExists) {
            EXPECT_TRUE(fileBytes().startsWith("Other=keep\n"));
            EXPECT_EQ(std::filesystem::status(target.toStdString()).permissions(), permissions);
        }
        // QDir::System also lists dangling links, so a stray one would not go unseen.
        EXPECT_EQ(QDir(folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System),
                  QStringList{QStringLiteral("Tonvik.conf")});
        // QDir sorts by name and ignores case by default, which puts second.conf before
        // Tonvik.conf.
        const QStringList expected = layout.secondLink.isEmpty()
                                         ? QStringList{QStringLiteral("Tonvik.conf")}
                                         : QStringList{QStringLiteral("second.conf"), QStringLiteral("Tonvik.conf")};
        EXPECT_EQ(QDir(dotfiles).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System),
                  expected);
    }
}

// The link's target lies in a folder that cannot be written: the write fails with the usual
// message and changes nothing, the link least of all.
TEST_F(StoreTest, WriteThroughALinkIntoAFolderNoOneMayWriteKeepsEverything)
{
    const QString dotfiles = QFileInfo(folder()).path() + QStringLiteral("/dotfiles");
    struct Case {
        const char* label;
        QString target;
        std::function<bool()> lock;  // false: cannot be set up here
    };
    const Case cases[] = {
        // Permissions bind everyone but root.
        {"read-only folder", dotfiles + QStringLiteral("/Tonvik.conf"),
         [&] { return geteuid() != 0 && QFile::setPermissions(dotfiles, QFile::ReadOwner | QFile::ExeOwner); }},
        // No one, root included, can make a file in sysfs; a device's uevent file reads as
        // INI ("MAJOR=1" and so on), so the write gets as far as the new file.
        {"sysfs", QStringLiteral("/sys/devices/virtual/mem/null/uevent"),
         [] { return QFileInfo(QStringLiteral("/sys/devices/virtual/mem/null/uevent")).isFile(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        QDir().mkpath(folder());
        QDir().mkpath(dotfiles);
        QFile::remove(file());
        QFile out(dotfiles + QStringLiteral("/Tonvik.conf"));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("Other=keep\nMixer=old\n");
        out.close();
        ASSERT_TRUE(QFile::link(c.target, file()));
        // A case that cannot be set up is passed over, and the loop goes on with the next one.
        if (!c.lock())
            continue;
        const QByteArray before = fileBytes();

        const std::string error = errorOf([] { WriteRegString(keyPath, valueName, QStringLiteral("/usr/bin/new")); });

        // The next pass writes into dotfiles again, and the temporary home has to be deletable at
        // the end.
        QFile::setPermissions(dotfiles, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        EXPECT_EQ(error, "Failed to set data for 'Mixer'");
        EXPECT_EQ(QFile::symLinkTarget(file()), c.target);
        EXPECT_EQ(fileBytes(), before);
        EXPECT_EQ(QDir(folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System),
                  QStringList{QStringLiteral("Tonvik.conf")});
        EXPECT_EQ(QDir(dotfiles).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System),
                  QStringList{QStringLiteral("Tonvik.conf")});
    }
}

// A full disk, made with a file size limit (which binds root as well): the temporary file
// cannot be written, so the old file must stay as it was.
TEST_F(StoreTest, WriteOnAFullDiskKeepsTheOldFile)
{
    writeFile("Mixer=old\nOther=keep\n");
    const QByteArray before = fileBytes();

    struct sigaction ignore {};
    // Exceeding the size limit raises SIGXFSZ, which ends the process by default; when ignored,
    // the write fails with an error the store can report. It must be ignored before the limit is
    // lowered.
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous {};
    sigaction(SIGXFSZ, &ignore, &previous);
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    const rlimit saved = limit;
    // Only the soft limit changes, so it can be raised again without privileges. The old file, 21
    // bytes long, was written beforehand, and the 300 characters of the new value cannot fit into
    // 64 bytes.
    limit.rlim_cur = 64;
    setrlimit(RLIMIT_FSIZE, &limit);
    const std::string error = errorOf(
        [] { WriteRegString(keyPath, valueName, QString(300, QLatin1Char('z'))); });
    // The limit goes back before the signal handling, and both before the checks, since the test
    // program's own output may go to a file that the limit would also bind.
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &previous, nullptr);

    EXPECT_EQ(error, "Failed to set data for 'Mixer'");
    EXPECT_EQ(fileBytes(), before);
    EXPECT_EQ(QDir(folder()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("Tonvik.conf")});
    EXPECT_EQ(ReadRegString(keyPath, valueName, QString()), QStringLiteral("old"));
}

} // namespace

namespace {

// Values of one length written in quick turns, as a window's open flag is: every read sees
// the last write, however close together the writes come.
TEST_F(StoreTest, QuickWritesOfValuesOfOneLengthAreReadBackAsWritten)
{
    // The flag alternates between "0" and "1", so from the second turn on a stale read gives the
    // wrong value at once. The file keeps its length and two writes can share a timestamp, so
    // neither size nor time is enough to notice a change.
    for (int i = 0; i < 200; ++i) {
        const QString flag = i % 2 ? QStringLiteral("1") : QStringLiteral("0");
        WriteRegStrings(keyPath, {{QStringLiteral("Place"), QStringLiteral("40,50")}, {QStringLiteral("Open"), flag}});
        ASSERT_EQ(ReadRegString(keyPath, QStringLiteral("Open"), QString()), flag) << "write " << i;
    }
}

} // namespace
