#include "platform/regstore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryFile>
#include <QVariant>

#include <filesystem>
#include <memory>
#include <system_error>

#include <unistd.h>

namespace {

struct StoreLocation {
    QString folder;
    QString file;
};

// A key path "Software\<organization>\<application>" lives where Qt keeps the settings of
// that organization and application: <config>/<organization>/<application>.conf.
StoreLocation locate(const QString& keyPath)
{
    QStringList parts = keyPath.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    if (!parts.isEmpty() && parts.first().compare(QLatin1String("Software"), Qt::CaseInsensitive) == 0)
        parts.removeFirst();
    const QString application = parts.isEmpty() ? QStringLiteral("Default") : parts.takeLast();

    QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    for (const QString& part : parts)
        folder += QLatin1Char('/') + part;
    return {folder, folder + QLatin1Char('/') + application + QLatin1String(".conf")};
}

[[noreturn]] void fail(const QString& message)
{
    throw RegistryError(message.toLocal8Bit().toStdString());
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Where a value's line stands in the file, and where a new line of the general section goes.
// The file is taken line by line, as a person writes it: a section header "[name]" opens a
// section, a line that starts with ';' is a comment, and "key = value" sets a key. The
// general section is every line before the first header, and the lines under "[General]".
struct ValueLine {
    qsizetype begin = -1;       // the line's first byte; -1: the key has no line
    qsizetype end = -1;         // before its line break ("\n" or "\r\n")
    qsizetype valueBegin = -1;  // after the '=' and the blanks that follow it
    qsizetype generalEnd = 0;   // after the last line of the general section
};

ValueLine findValueLine(const QByteArray& bytes, const QByteArray& key)
{
    ValueLine found;
    qsizetype pos = bytes.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    found.generalEnd = pos;
    bool general = true;
    while (pos < bytes.size()) {
        qsizetype end = bytes.indexOf('\n', pos);
        const qsizetype next = end < 0 ? bytes.size() : end + 1;
        if (end < 0)
            end = bytes.size();
        if (end > pos && bytes[end - 1] == '\r')
            --end;
        qsizetype first = pos;
        while (first < end && isBlank(bytes[first]))
            ++first;
        if (first < end && bytes[first] == '[') {
            qsizetype close = bytes.indexOf(']', first);
            if (close < 0 || close > end)
                close = end;
            general = bytes.mid(first + 1, close - first - 1).trimmed().compare("general", Qt::CaseInsensitive) == 0;
            if (general)
                found.generalEnd = next;
        } else if (first < end && general) {
            found.generalEnd = next;
            const qsizetype equals = bytes.indexOf('=', first);
            if (bytes[first] != ';' && equals >= 0 && equals < end &&
                bytes.mid(first, equals - first).trimmed() == key) {
                found.begin = pos;
                found.end = end;
                found.valueBegin = equals + 1;
                while (found.valueBegin < end && isBlank(bytes[found.valueBegin]))
                    ++found.valueBegin;
            }
        }
        pos = next;
    }
    return found;
}

// Values in Qt's typed notation ("@String(...)", "@ByteArray(...)", quoted or not) are what
// this program and other Qt programs write; they are read as Qt reads them. Anything else
// was written by a person, and is taken as it stands.
bool isTypedValue(const QByteArray& value)
{
    return value.startsWith('@') || value.startsWith("\"@");
}

// The text and its NUL as this program stores them: "@String(...)" in double quotes, with
// Qt's escapes for the quote, the backslash and control characters; the rest as UTF-8.
QByteArray storedValue(const QString& text)
{
    const QString value = QStringLiteral("@String(") + text + QChar(0) + QLatin1Char(')');
    QString escaped;
    bool escapeHexDigit = false;  // after \0 or \x.., a hex digit would join the escape
    for (const QChar c : value) {
        const char16_t u = c.unicode();
        const bool hexDigit = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
        if (u == '"' || u == '\\') {
            escaped += QLatin1Char('\\') + c;
        } else if (u == 0 || u < 0x20 || u == 0x7F || (escapeHexDigit && hexDigit)) {
            escaped += u == 0 ? QStringLiteral("\\0") : QStringLiteral("\\x") + QString::number(u, 16);
            escapeHexDigit = true;
            continue;
        } else {
            escaped += c;
        }
        escapeHexDigit = false;
    }
    return '"' + escaped.toUtf8() + '"';
}

// A list as Qt's INI format writes it ("a, b", each entry quoted and escaped as it needs),
// taken from a file of its own that QSettings writes.
QByteArray storedList(const QStringList& list)
{
    QTemporaryFile file(QDir::tempPath() + QStringLiteral("/tonvik-list-XXXXXX.conf"));
    if (!file.open())
        return {};
    file.close();
    {
        QSettings store(file.fileName(), QSettings::IniFormat);
        store.setValue(QStringLiteral("list"), list);
        store.sync();
        if (store.status() != QSettings::NoError)
            return {};
    }
    QFile in(file.fileName());
    if (!in.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = in.readAll();
    const ValueLine line = findValueLine(bytes, "list");
    return line.begin < 0 ? QByteArray() : bytes.mid(line.valueBegin, line.end - line.valueBegin);
}

// What a value reads as: a QStringList as its entries, anything else as a text with its NUL.
bool readsAs(const QVariant& stored, const QVariant& value)
{
    if (value.typeId() == QMetaType::QStringList)
        return stored.toStringList() == value.toStringList();
    return stored == QVariant(value.toString() + QChar(0));
}

// The file with the value's line set to `line`: the line replaced where the value has one,
// else added at the end of the general section. Every other byte stays as it was.
QByteArray withValueLine(const QByteArray& old, const QByteArray& key, const QByteArray& line)
{
    const ValueLine found = findValueLine(old, key);
    QByteArray bytes = old;
    if (found.begin >= 0)
        return bytes.replace(found.begin, found.end - found.begin, line);
    if (old.isEmpty())
        return "[General]\n" + line + '\n';
    QByteArray added = line + '\n';
    if (found.generalEnd > 0 && old[found.generalEnd - 1] != '\n')
        added.prepend('\n');
    return bytes.insert(found.generalEnd, added);
}

// The file a path leads to: symbolic links are followed to their target, however many there
// are, so that a write replaces the target and leaves the links. Empty on a loop.
QString followLinks(const QString& file)
{
    std::filesystem::path path = file.toStdString();
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code error;
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, error)))
            return QString::fromStdString(path.string());
        const std::filesystem::path target = std::filesystem::read_symlink(path, error);
        if (error)
            return QString();
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    return QString();
}

// A key's file as it stands, and Qt's INI reading of it. Opening the key creates it, also for
// a read; a key that cannot be made simply has no values. Qt's INI reading goes through a copy
// of the bytes under a name of its own: Qt keeps what it read of a file and hands it to later
// readers of the same path while the file's size and time look unchanged, which two quick
// writes of values of equal length (a "1" then a "0") can defeat.
struct StoreRead {
    QByteArray bytes;
    QTemporaryFile copy{QDir::tempPath() + QStringLiteral("/tonvik-store-XXXXXX.conf")};
    std::unique_ptr<QSettings> store;
};

std::unique_ptr<StoreRead> readStore(const QString& keyPath, const QString& valueName)
{
    const StoreLocation where = locate(keyPath);
    QDir().mkpath(where.folder);
    auto read = std::make_unique<StoreRead>();
    QFile in(where.file);
    if (in.exists()) {
        if (!in.open(QIODevice::ReadOnly))
            fail(QStringLiteral("Failed to get data for '%1'").arg(valueName));
        read->bytes = in.readAll();
    }
    if (!read->copy.open() || read->copy.write(read->bytes) != read->bytes.size() || !read->copy.flush())
        fail(QStringLiteral("Failed to get data for '%1'").arg(valueName));
    read->store = std::make_unique<QSettings>(read->copy.fileName(), QSettings::IniFormat);
    if (read->store->status() != QSettings::NoError)
        fail(QStringLiteral("Failed to get data for '%1'").arg(valueName));
    return read;
}

} // namespace

QString ReadRegString(const QString& keyPath, const QString& valueName, const QString& defaultValue)
{
    const std::unique_ptr<StoreRead> read = readStore(keyPath, valueName);
    const QByteArray& bytes = read->bytes;
    QSettings& store = *read->store;

    // A line written by hand is the command line as it stands: Qt's INI reading would take
    // its double quotes and backslashes for escapes and its commas for a list.
    const ValueLine line = findValueLine(bytes, valueName.toUtf8());
    QString text;
    if (line.begin >= 0 && !isTypedValue(bytes.mid(line.valueBegin, line.end - line.valueBegin))) {
        text = QString::fromUtf8(bytes.mid(line.valueBegin, line.end - line.valueBegin));
    } else {
        if (!store.contains(valueName))
            return defaultValue;
        // Only a plain text is a string value; byte arrays and other typed values are not.
        const QVariant value = store.value(valueName);
        if (value.typeId() != QMetaType::QString)
            fail(QStringLiteral("Invalid data type for '%1'").arg(valueName));
        text = value.toString();
    }
    const qsizetype end = text.indexOf(QChar(0));
    return end < 0 ? text : text.left(end);
}

QStringList ReadRegStringList(const QString& keyPath, const QString& valueName)
{
    const std::unique_ptr<StoreRead> read = readStore(keyPath, valueName);
    QSettings& store = *read->store;
    if (!store.contains(valueName))
        return {};
    const QVariant value = store.value(valueName);
    if (!value.isValid())
        return {};  // an empty list
    // Qt reads a list of one entry back as a text.
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList();
    if (value.typeId() != QMetaType::QString)
        fail(QStringLiteral("Invalid data type for '%1'").arg(valueName));
    const QString text = value.toString();
    const qsizetype end = text.indexOf(QChar(0));
    if (end < 0)
        return text.isEmpty() ? QStringList() : QStringList{text};
    return text.left(end).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void WriteRegString(const QString& keyPath, const QString& valueName, const QString& text)
{
    WriteRegStrings(keyPath, {{valueName, text}});
}

void WriteRegStrings(const QString& keyPath, const QList<QPair<QString, QString>>& values)
{
    QList<QPair<QString, QVariant>> texts;
    for (const auto& [valueName, text] : values)
        texts.append({valueName, QVariant(text)});
    WriteRegValues(keyPath, texts);
}

void WriteRegValues(const QString& keyPath, const QList<QPair<QString, QVariant>>& values)
{
    if (values.isEmpty())
        return;
    const StoreLocation where = locate(keyPath);
    // The values live directly in the key, so the section named in the message is empty.
    if (!QDir().mkpath(where.folder))
        fail(QStringLiteral("Failed to create key %1").arg(QString()));
    const auto failedToSetValue = [](const QString& valueName) {
        return QStringLiteral("Failed to set data for '%1'").arg(valueName);
    };
    const QString failedToSet = failedToSetValue(values.first().first);

    // A settings file linked into a dotfiles folder is written where it really lives.
    const QString target = followLinks(where.file);
    if (target.isEmpty())
        fail(failedToSet);

    // Other programs that write the file with QSettings take the same lock.
    QLockFile lock(where.file + QLatin1String(".lock"));
    if (!lock.tryLock(2000))
        fail(failedToSet);

    // A file that cannot be read whole is left as it is: where its lines begin and end is
    // not certain, and some of them may belong to someone else.
    QByteArray old;
    const QFileInfo targetInfo(target);
    if (targetInfo.exists()) {
        if (!targetInfo.isFile() || QSettings(where.file, QSettings::IniFormat).status() != QSettings::NoError)
            fail(failedToSet);
        QFile in(target);
        if (!in.open(QIODevice::ReadOnly))
            fail(failedToSet);
        old = in.readAll();
    }
    // Only the values' own lines change; every other line stays byte for byte. The stored
    // data is the text and one NUL, which is part of the text handed over.
    QByteArray bytes = old;
    for (const auto& [valueName, value] : values) {
        QByteArray stored;
        if (value.typeId() == QMetaType::QStringList) {
            stored = storedList(value.toStringList());
            if (stored.isEmpty())
                fail(failedToSetValue(valueName));
        } else {
            stored = storedValue(value.toString());
        }
        bytes = withValueLine(bytes, valueName.toUtf8(), valueName.toUtf8() + '=' + stored);
    }

    // The new file is made beside the target under a name of its own and renamed over it:
    // a failed or interrupted write leaves the old file whole.
    QString copyPath;
    {
        QTemporaryFile copy(target + QLatin1String(".XXXXXX"));
        copy.setAutoRemove(false);
        if (!copy.open())
            fail(failedToSet);
        copyPath = copy.fileName();
        const bool written = copy.write(bytes) == bytes.size() && copy.flush() && ::fsync(copy.handle()) == 0;
        if (targetInfo.exists())
            copy.setPermissions(targetInfo.permissions());
        copy.close();
        if (!written) {
            QFile::remove(copyPath);
            fail(failedToSet);
        }
    }

    // What Qt reads back must be the values, or a file another Qt program shares would read
    // otherwise than this one (a quote left open on an earlier line runs on into ours).
    // QSettings is pointed at the copy only, because it keeps what it read of a file and
    // would hand that to later reads of the same file.
    const QPair<QString, QVariant>* unreadable = nullptr;
    {
        QSettings check(copyPath, QSettings::IniFormat);
        for (const auto& value : values) {
            if (check.status() != QSettings::NoError || !readsAs(check.value(value.first), value.second)) {
                unreadable = &value;
                break;
            }
        }
    }
    std::error_code error;
    if (!unreadable)
        std::filesystem::rename(copyPath.toStdString(), target.toStdString(), error);
    if (unreadable || error) {
        QFile::remove(copyPath);
        fail(unreadable ? failedToSetValue(unreadable->first) : failedToSet);
    }
}
