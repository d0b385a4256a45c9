/*
 * Turns a command line into a program and its arguments and starts it detached. The starting
 * functions are layers over tryStartProgram: each passes the line inward, and the reason for a
 * failure comes back as text, with an empty text for success. Only the outer two reduce that text
 * to a bool or drop it. The volume control search is separate and yields words that fit
 * tryStartProgram.
 */
#include "platform/launcher.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>

namespace {

bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

} // namespace

QStringList splitWindowsCommandLine(const QString& commandLine)
{
    const QChar quote = QLatin1Char('"');
    const QChar backslash = QLatin1Char('\\');
    const qsizetype size = commandLine.size();
    QStringList words;
    qsizetype i = 0;

    while (i < size && isBlank(commandLine[i]))
        ++i;
    if (i == size)
        return words;

    // The program word has simpler rules: a quote only switches grouping and may stand mid-word,
    // so "C:\a b"\c gives C:\a b\c. An unclosed quote runs to the end of the line.
    QString program;
    bool inQuotes = false;
    for (; i < size; ++i) {
        const QChar c = commandLine[i];
        if (c == quote)
            inQuotes = !inQuotes;
        else if (!inQuotes && isBlank(c))
            break;
        else
            program += c;
    }
    words << program;

    for (;;) {
        while (i < size && isBlank(commandLine[i]))
            ++i;
        if (i == size)
            break;
        // A word has begun once a non-blank is seen, so "" yields an empty argument rather than
        // none.
        QString word;
        inQuotes = false;
        while (i < size) {
            qsizetype backslashes = 0;
            while (i < size && commandLine[i] == backslash) {
                ++backslashes;
                ++i;
            }
            // Three backslashes and a quote give one backslash (3 / 2) and, 3 being odd, a literal
            // quote. With two, the quote opens or closes a group instead.
            if (i < size && commandLine[i] == quote) {
                word += QString(backslashes / 2, backslash);
                if (backslashes % 2 == 1) {
                    word += quote;
                } else if (inQuotes && i + 1 < size && commandLine[i + 1] == quote) {
                    word += quote;
                    ++i;
                } else {
                    inQuotes = !inQuotes;
                }
                ++i;
                continue;
            }
            // No quote follows this run, so all its backslashes stay.
            word += QString(backslashes, backslash);
            if (i == size || (!inQuotes && isBlank(commandLine[i])))
                break;
            word += commandLine[i++];
        }
        words << word;
    }
    return words;
}

QString tryStartCommandLine(const QString& commandLine)
{
    // A longer line is not started: cutting it short could start a different command.
    if (commandLine.size() > maxCommandLineChars)
        return QStringLiteral("the command line is longer than %1 characters").arg(maxCommandLineChars);

    // The settings dialog stores the chosen program's full path as it stands, blanks
    // included; such a path names the program whole. Anything else is split.
    QStringList words;
    // /opt/my player/run starts whole if it is an executable file; otherwise it is split and the
    // program is /opt/my.
    const QFileInfo whole(commandLine);
    if (std::any_of(commandLine.cbegin(), commandLine.cend(), isBlank)
        && QDir::isAbsolutePath(commandLine)
        && whole.isFile() && whole.isExecutable())
        words << commandLine;
    else
        words = splitWindowsCommandLine(commandLine);
    // A line that begins with "" has words but an empty program name.
    if (words.isEmpty() || words.first().isEmpty())
        return QStringLiteral("it names no program");

    const QString program = words.takeFirst();
    return tryStartProgram(program, words);
}

QString tryStartProgram(const QString& program, const QStringList& arguments)
{
    // No shell: the words reach the program as they are.
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    if (process.startDetached())
        return {};
    // Qt names the system call that failed ("execv: No such file or directory"); the reason
    // is what follows it.
    static const QRegularExpression call(QStringLiteral("^exec\\w*: "));
    QString reason = process.errorString();
    reason.remove(call);
    // An empty text would tell the callers that the program had started, so a failure must carry
    // some words.
    return reason.isEmpty() ? QStringLiteral("it could not be started") : reason;
}

bool startCommandLine(const QString& commandLine)
{
    return tryStartCommandLine(commandLine).isEmpty();
}

const QList<QStringList>& desktopVolumeControls()
{
    static const QList<QStringList> programs = {
        {QStringLiteral("pavucontrol")},
        {QStringLiteral("pwvucontrol")},
        {QStringLiteral("pavucontrol-qt")},
        {QStringLiteral("gnome-control-center"), QStringLiteral("sound")},
        {QStringLiteral("systemsettings"), QStringLiteral("kcm_pulseaudio")},
    };
    return programs;
}

QStringList findDesktopVolumeControl()
{
    // Each entry is copied, because the full path replaces its name and the shared list must stay
    // as it is.
    for (QStringList program : desktopVolumeControls()) {
        const QString found = QStandardPaths::findExecutable(program.first());
        if (!found.isEmpty()) {
            program.first() = found;
            return program;
        }
    }
    return {};
}

void launchCommandLine(const QString& commandLine)
{
    startCommandLine(commandLine);
}
