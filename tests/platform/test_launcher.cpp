// The launcher: the Windows splitting rules, and real starts of a helper program that
// records the arguments it receives and its parent process.
#include "platform/launcher.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// Checks how the launcher splits a command line into words, starts programs and picks a volume
// control. A table of lines is split directly, with no process involved. Tests of real starts run
// a helper whose output file is named by its first argument, or derived from its own path when it
// gets none; waitForRecord polls for that file and turns its bytes into a Record to compare. The
// volume control fixture reuses this with PATH reduced to a temporary folder of scripts, so
// programs installed on the machine play no part.
struct SplitCase {
    const char* label;
    const char* commandLine;
    QStringList words;
};

class SplitTest : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitTest, SplitsAsWindowsDoes)
{
    EXPECT_EQ(splitWindowsCommandLine(QString::fromUtf8(GetParam().commandLine)), GetParam().words);
}

// Backslashes are special only before a quote, and only after the program word. The two in p "a\\"
// b become one backslash and the quote closes the word; the three in p "a\\\" b" become one
// backslash and a literal quote, so the quoted part runs on and keeps the blank. In the program
// word C:\dir\"x y" the backslash stays and the quote still groups.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitTest,
    testing::Values(
        SplitCase{"Empty", "", {}},
        SplitCase{"OnlyBlanks", " \t ", {}},
        SplitCase{"ProgramAlone", "/usr/bin/pavucontrol", {"/usr/bin/pavucontrol"}},
        SplitCase{"BlanksAndTabsSeparate", "  prog\t a  b\t", {"prog", "a", "b"}},
        SplitCase{"QuotedProgramWithBlanks", "\"/opt/my mixer/mix\" -x",
                  {"/opt/my mixer/mix", "-x"}},
        SplitCase{"ProgramBackslashesArePlain", "C:\\dir\\\"x y\" a", {"C:\\dir\\x y", "a"}},
        SplitCase{"QuotesGroupInsideAWord", "p a\"b c\"d", {"p", "ab cd"}},
        SplitCase{"EmptyQuotedArgument", "p \"\" x", {"p", "", "x"}},
        SplitCase{"PlainBackslashes", "p a\\\\b\\c", {"p", "a\\\\b\\c"}},
        SplitCase{"EscapedQuote", "p a\\\"b", {"p", "a\"b"}},
        SplitCase{"EvenBackslashesBeforeQuote", "p \"a\\\\\" b", {"p", "a\\", "b"}},
        SplitCase{"OddBackslashesBeforeQuote", "p \"a\\\\\\\" b\"", {"p", "a\\\" b"}},
        SplitCase{"DoubledQuoteInsideQuotes", "p \"a\"\"b\" c", {"p", "a\"b", "c"}},
        SplitCase{"UnclosedQuoteRunsToTheEnd", "p \"a b", {"p", "a b"}},
        SplitCase{"ShellCharactersArePlain", "p ; | $(id) `id` > x &",
                  {"p", ";", "|", "$(id)", "`id`", ">", "x", "&"}}),
    [](const testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.label); });

// Starts the helper and reads what it recorded.
class LaunchTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    // Started programs inherit the environment, so a hold left set here would also hold the
    // helpers of later tests in this process.
    void TearDown() override { qunsetenv("ARGDUMP_HOLD"); }

    QString path(const QString& name) const { return m_dir.filePath(name); }

    static QString helper() { return QStringLiteral(TONVIK_ARGDUMP); }

    // The helper's record: its parent's pid and its arguments; empty when it did not run
    // within the time a start takes.
    struct Record {
        bool ran = false;
        qint64 parentPid = 0;
        QStringList arguments;
    };

    // Polls for up to ten seconds, then parses a decimal pid, a newline and the arguments, each
    // ended by a NUL, as in "4711\ntwo words\0;\0". The file's existence counts as completion, so
    // the helper must let it appear only when fully written.
    static Record waitForRecord(const QString& file)
    {
        Record record;
        if (!QTest::qWaitFor([&] { return QFile::exists(file); }, 10000))
            return record;
        QFile in(file);
        if (!in.open(QIODevice::ReadOnly))
            return record;
        const QByteArray bytes = in.readAll();
        const qsizetype newline = bytes.indexOf('\n');
        record.ran = true;
        record.parentPid = bytes.left(newline).toLongLong();
        const QByteArray rest = bytes.mid(newline + 1);
        // "a\0b\0" splits into "a", "b" and an empty last piece. Without arguments the empty piece
        // is the only one, so there is always a last element to remove.
        for (const QByteArray& word : rest.split('\0'))
            record.arguments << QString::fromLocal8Bit(word);
        record.arguments.removeLast(); // after the last NUL
        return record;
    }

private:
    QTemporaryDir m_dir;
};

TEST_F(LaunchTest, HandsTheSplitArgumentsToTheProgramWithoutAShell)
{
    const QString out = path(QStringLiteral("args"));
    // A shell would run touch and expand the star. Split by the Windows rules, the unquoted part
    // breaks at its blank into "$(touch" and the path with ")" attached, which is why the
    // temporary path itself must hold no blank.
    const QString line = QStringLiteral("\"%1\" \"%2\" \"two words\" ; | $(touch %3) a\\\"b *")
                             .arg(helper(), out, path(QStringLiteral("pwned")));

    ASSERT_TRUE(startCommandLine(line));
    const Record record = waitForRecord(out);

    ASSERT_TRUE(record.ran);
    EXPECT_EQ(record.arguments,
              (QStringList{QStringLiteral("two words"), QStringLiteral(";"), QStringLiteral("|"),
                           QStringLiteral("$(touch"), path(QStringLiteral("pwned)")),
                           QStringLiteral("a\"b"), QStringLiteral("*")}));
    // Detached: the program is not our child, so nothing waits for it or reaps it.
    EXPECT_NE(record.parentPid, static_cast<qint64>(getpid()));
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("pwned"))));
}

TEST_F(LaunchTest, ReturnsWhileTheProgramStillRuns)
{
    qputenv("ARGDUMP_HOLD", "1");
    const QString out = path(QStringLiteral("held"));

    launchCommandLine(QStringLiteral("\"%1\" \"%2\"").arg(helper(), out));

    // The record proves that the program is running, and the missing .done file that it has not
    // finished, although launchCommandLine has already returned. Creating .release then lets it
    // end.
    ASSERT_TRUE(waitForRecord(out).ran);
    EXPECT_FALSE(QFile::exists(out + QStringLiteral(".done")));
    QFile release(out + QStringLiteral(".release"));
    ASSERT_TRUE(release.open(QIODevice::WriteOnly));
    release.close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFile::exists(out + QStringLiteral(".done")); }, 10000));
}

TEST_F(LaunchTest, StartsUpTo512CharactersAndNothingLonger)
{
    // Pads one last argument with x to the exact length: after a prefix of 100 characters, a line
    // of 512 gets 412 of them. The prefix must be shorter than the wanted length.
    const auto lineOfLength = [&](const QString& out, qsizetype length) {
        QString line = QStringLiteral("\"%1\" \"%2\" ").arg(helper(), out);
        line += QString(length - line.size(), QLatin1Char('x'));
        return line;
    };
    const QString tooLong = path(QStringLiteral("513"));
    const QString fits = path(QStringLiteral("512"));

    EXPECT_FALSE(startCommandLine(lineOfLength(tooLong, maxCommandLineChars + 1)));
    ASSERT_TRUE(startCommandLine(lineOfLength(fits, maxCommandLineChars)));

    const Record record = waitForRecord(fits);
    ASSERT_TRUE(record.ran);
    // The output path is not part of the record, so prefix and recorded padding add up to the
    // limit only if nothing was cut off.
    EXPECT_EQ(QStringLiteral("\"%1\" \"%2\" ").arg(helper(), fits).size() + record.arguments.join(QString()).size(),
              maxCommandLineChars);
    EXPECT_FALSE(QFile::exists(tooLong));
}

// The settings dialog stores a chosen program's full path as it stands, blanks included.
TEST_F(LaunchTest, StartsAnUnquotedProgramPathWithBlanks)
{
    const QString folder = path(QStringLiteral("my mixers"));
    const QString program = folder + QStringLiteral("/the mixer");
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(QFile::copy(helper(), program));
    ASSERT_TRUE(QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner));

    // By the splitting rules this line would break at the blanks in "my mixers/the mixer", so the
    // whole line has to be tried as a path. The helper gets no output path here and writes beside
    // its own copy, inside the temporary folder.
    ASSERT_TRUE(startCommandLine(program));
    const Record record = waitForRecord(program + QStringLiteral(".out"));
    ASSERT_TRUE(record.ran);
    EXPECT_TRUE(record.arguments.isEmpty());
}

TEST_F(LaunchTest, StartsNothingForLinesThatNameNoProgram)
{
    for (const QString& line : {QString(), QStringLiteral("-- not defined --"),
                                QStringLiteral("\"\" x"), QStringLiteral("/no/such/program")}) {
        SCOPED_TRACE(line.toStdString());
        EXPECT_FALSE(startCommandLine(line));
        launchCommandLine(line); // reports nothing, throws nothing
    }
}

// The desktop's volume controls, looked up on a PATH of fake programs: copies of the helper,
// or scripts that hand their arguments to it.
class VolumeControlTest : public LaunchTest {
protected:
    void SetUp() override
    {
        LaunchTest::SetUp();
        // Saved before the assertion below, because TearDown runs even when SetUp fails and would
        // otherwise restore an empty PATH.
        m_oldPath = qgetenv("PATH");
        ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("bin"))));
        qputenv("PATH", path(QStringLiteral("bin")).toLocal8Bit());
    }
    void TearDown() override
    {
        qputenv("PATH", m_oldPath);
        LaunchTest::TearDown();
    }

    // A fake program on PATH that records its arguments in its own path with ".out" added.
    QString fake(const QString& name)
    {
        const QString program = path(QStringLiteral("bin/") + name);
        QFile script(program);
        EXPECT_TRUE(script.open(QIODevice::WriteOnly));
        // $0 is the path the script was started by, so the record lands beside it, and the quoted
        // "$@" keeps blanks inside arguments. The helper's path is written out because PATH leads
        // only to the fakes.
        script.write(QStringLiteral("#!/bin/sh\nexec \"%1\" \"$0.out\" \"$@\"\n").arg(helper()).toLocal8Bit());
        script.close();
        EXPECT_TRUE(QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner));
        return program;
    }

private:
    QByteArray m_oldPath;
};

TEST_F(VolumeControlTest, TheFirstInstalledOneIsFoundInTheirOrder)
{
    // The fakes are added from the lowest rank to the highest and stay installed, so each step
    // shows that the newcomer wins over those before it.
    EXPECT_TRUE(findDesktopVolumeControl().isEmpty());
    const QString kde = fake(QStringLiteral("systemsettings"));
    EXPECT_EQ(findDesktopVolumeControl(), (QStringList{kde, QStringLiteral("kcm_pulseaudio")}));
    const QString gnome = fake(QStringLiteral("gnome-control-center"));
    EXPECT_EQ(findDesktopVolumeControl(), (QStringList{gnome, QStringLiteral("sound")}));
    const QString qt = fake(QStringLiteral("pavucontrol-qt"));
    EXPECT_EQ(findDesktopVolumeControl(), QStringList{qt});
    const QString pipewire = fake(QStringLiteral("pwvucontrol"));
    EXPECT_EQ(findDesktopVolumeControl(), QStringList{pipewire});
    const QString pulse = fake(QStringLiteral("pavucontrol"));
    EXPECT_EQ(findDesktopVolumeControl(), QStringList{pulse});
}

TEST_F(VolumeControlTest, TheOneFoundStartsWithItsArguments)
{
    const QString gnome = fake(QStringLiteral("gnome-control-center"));
    QStringList found = findDesktopVolumeControl();
    ASSERT_FALSE(found.isEmpty());
    const QString program = found.takeFirst();
    EXPECT_EQ(tryStartProgram(program, found), QString());
    const Record record = waitForRecord(gnome + QStringLiteral(".out"));
    ASSERT_TRUE(record.ran);
    EXPECT_EQ(record.arguments, QStringList{QStringLiteral("sound")});
}

TEST_F(VolumeControlTest, AProgramThatCannotStartSaysWhy)
{
    const QString plain = path(QStringLiteral("bin/not-executable"));
    QFile file(plain);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // The plain file is created without any execute bit, which makes starting it fail even for
    // root.
    const struct {
        QString commandLine;
        QString reason;
    } cases[] = {
        {QStringLiteral("/no/such/mixer --tab=3"), QStringLiteral("No such file or directory")},
        {QStringLiteral("no-such-mixer"), QStringLiteral("No such file or directory")},
        {plain, QStringLiteral("Permission denied")},
        {QStringLiteral("\"\" x"), QStringLiteral("it names no program")},
        {QString(maxCommandLineChars + 1, QLatin1Char('x')), QStringLiteral("the command line is longer than 512 characters")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.commandLine.left(40).toStdString());
        EXPECT_EQ(tryStartCommandLine(c.commandLine), c.reason);
        EXPECT_FALSE(startCommandLine(c.commandLine));
    }
}

} // namespace
