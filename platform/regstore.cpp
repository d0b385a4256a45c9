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
#include <system_error>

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

} // namespace

QString ReadRegString(const QString& keyPath, const QString& valueName, const QString& defaultValue)
{
    const StoreLocation where = locate(keyPath);
    // Opening the key creates it, also for a read; a key that cannot be made simply has no
    // values.
    QDir().mkpath(where.folder);

    QSettings store(where.file, QSettings::IniFormat);
    if (store.status() != QSettings::NoError)
        fail(QStringLiteral("Failed to get data for '%1'").arg(valueName));
    if (!store.contains(valueName))
        return defaultValue;

    // Only a plain text is a string value; lists (unquoted commas), byte arrays and other
    // typed values are not.
    const QVariant value = store.value(valueName);
    if (value.typeId() != QMetaType::QString)
        fail(QStringLiteral("Invalid data type for '%1'").arg(valueName));

    const QString text = value.toString();
    const qsizetype end = text.indexOf(QChar(0));
    return end < 0 ? text : text.left(end);
}

void WriteRegString(const QString& keyPath, const QString& valueName, const QString& text)
{
    const StoreLocation where = locate(keyPath);
    // The values live directly in the key, so the section named in the message is empty.
    if (!QDir().mkpath(where.folder))
        fail(QStringLiteral("Failed to create key %1").arg(QString()));
    const QString failedToSet = QStringLiteral("Failed to set data for '%1'").arg(valueName);

    // Other programs that write the file with QSettings take the same lock.
    QLockFile lock(where.file + QLatin1String(".lock"));
    if (!lock.tryLock(2000))
        fail(failedToSet);

    // A file that cannot be read whole is left as it is: writing it back would drop what
    // could not be parsed, and that may belong to someone else.
    QByteArray old;
    if (QFileInfo::exists(where.file)) {
        if (QSettings(where.file, QSettings::IniFormat).status() != QSettings::NoError)
            fail(failedToSet);
        QFile in(where.file);
        if (!in.open(QIODevice::ReadOnly))
            fail(failedToSet);
        old = in.readAll();
    }

    // The new file is made beside the old one under a name of its own and renamed over it:
    // a failed or interrupted write leaves the old file whole. QSettings is pointed at that
    // copy, not at the file itself, because it keeps the changes of a write that failed
    // and would hand them to later reads of the same file.
    QString copyPath;
    {
        QTemporaryFile copy(where.file + QLatin1String(".XXXXXX"));
        copy.setAutoRemove(false);
        if (!copy.open())
            fail(failedToSet);
        copyPath = copy.fileName();
        const bool copied = copy.write(old) == old.size() && copy.flush();
        if (QFileInfo::exists(where.file))
            copy.setPermissions(QFile::permissions(where.file));
        copy.close();
        if (!copied) {
            QFile::remove(copyPath);
            fail(failedToSet);
        }
    }

    bool written = false;
    {
        QSettings store(copyPath, QSettings::IniFormat);
        store.setAtomicSyncRequired(true);
        // The stored data is the text and one NUL; the NUL is part of the text handed over.
        store.setValue(valueName, text + QChar(0));
        store.sync();
        written = store.status() == QSettings::NoError;
    }
    std::error_code error;
    if (written)
        std::filesystem::rename(copyPath.toStdString(), where.file.toStdString(), error);
    if (!written || error) {
        QFile::remove(copyPath);
        fail(failedToSet);
    }
}
