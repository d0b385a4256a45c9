#include "platform/launcher.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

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
        QString word;
        inQuotes = false;
        while (i < size) {
            qsizetype backslashes = 0;
            while (i < size && commandLine[i] == backslash) {
                ++backslashes;
                ++i;
            }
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
            word += QString(backslashes, backslash);
            if (i == size || (!inQuotes && isBlank(commandLine[i])))
                break;
            word += commandLine[i++];
        }
        words << word;
    }
    return words;
}

bool startCommandLine(const QString& commandLine)
{
    // A longer line is not started: cutting it short could start a different command.
    if (commandLine.size() > maxCommandLineChars)
        return false;

    // The settings dialog stores the chosen program's full path as it stands, blanks
    // included; such a path names the program whole. Anything else is split.
    QStringList words;
    const QFileInfo whole(commandLine);
    if (std::any_of(commandLine.cbegin(), commandLine.cend(), isBlank)
        && QDir::isAbsolutePath(commandLine)
        && whole.isFile() && whole.isExecutable())
        words << commandLine;
    else
        words = splitWindowsCommandLine(commandLine);
    if (words.isEmpty() || words.first().isEmpty())
        return false;

    const QString program = words.takeFirst();
    // No shell: the words reach the program as they are.
    return QProcess::startDetached(program, words);
}

void launchCommandLine(const QString& commandLine)
{
    startCommandLine(commandLine);
}
