#include "core/playlist.h"

#include "core/outputsetting.h"
#include "core/words.h"
#include "midi/base/filekind.h"

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <QUrl>
#include <QXmlStreamReader>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <span>
#include <utility>

namespace {

// A playlist is a list of names; anything this large is some other file given the name.
constexpr qint64 maxPlaylistBytes = 16 * 1024 * 1024;

bool hasEnding(const QString& path, std::initializer_list<QLatin1StringView> endings)
{
    return std::any_of(endings.begin(), endings.end(),
                       [&path](QLatin1StringView ending) { return path.endsWith(ending, Qt::CaseInsensitive); });
}

// File names in the order people number their songs: digits compare as numbers and letter
// case is ignored. The collator's locale is fixed, so the order does not follow the
// listener's language; names it calls equal ("a.mid" and "A.mid") are ordered by their
// characters, so the order is total and the same on every run.
class NaturalOrder {
public:
    NaturalOrder() : m_collator(QLocale(QLocale::English, QLocale::UnitedStates))
    {
        m_collator.setNumericMode(true);
        m_collator.setCaseSensitivity(Qt::CaseInsensitive);
    }
    bool operator()(const QString& a, const QString& b) const
    {
        const int order = m_collator.compare(a, b);
        return order != 0 ? order < 0 : a < b;
    }

private:
    QCollator m_collator;
};

// The names of the MIDI files directly inside dir, in natural order.
QStringList midiNamesIn(const QDir& dir)
{
    // Listed as bytes: QDir would read a name that is not UTF-8 into one that names no file.
    QStringList names;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(pathBytes(dir.absolutePath()), error), end;
         !error && entry != end; entry.increment(error)) {
        const QString name = pathText(entry->path().filename().native());
        if (isMidiFile(dir.filePath(name)))
            names.append(name);
    }
    std::sort(names.begin(), names.end(), NaturalOrder());
    return names;
}

QDir absoluteFolder(const QString& folder)
{
    return QDir(absolutePathOf(folder));
}

// An entry as a line of a message: a NUL character would end it early.
QString printable(const QString& entry)
{
    return QString(entry).replace(QChar(0), QStringLiteral("\\0"));
}

// The local path a URI names, or why it names none.
struct UriPath {
    QString path;
    QString refusal;
};

UriPath fileUriPath(const QUrl& url)
{
    if (!url.isValid())
        return {{}, QStringLiteral("not a valid URI")};
    if (url.scheme() != QLatin1String("file"))
        return {{}, QStringLiteral("not a local file")};
    if (!(url.host().isEmpty() || url.host() == QLatin1String("localhost")) || !url.userInfo().isEmpty()
        || url.port() != -1)
        return {{}, QStringLiteral("a file on another computer")};
    // A file URI names a file by its path alone. A '?' or '#' left unencoded is more likely
    // part of a file name than a query; the URI is refused rather than the wrong file played.
    if (url.hasQuery() || url.hasFragment())
        return {{}, QStringLiteral("a file URI with a query or fragment")};
    // Decoded to bytes first: %XX escapes may spell a name that is not UTF-8.
    const QString path = pathText(QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString());
    if (!path.startsWith(QLatin1Char('/')))
        return {{}, QStringLiteral("a relative file URI")};
    if (path.contains(QChar(0)))
        return {{}, QStringLiteral("the name holds a NUL character")};
    return {QDir::cleanPath(path), {}};
}

// Collects a playlist's entries as they are read, each made absolute against the
// playlist's folder or left out with the reason.
class EntryList {
public:
    explicit EntryList(const QString& playlist)
        : m_folder(absoluteFolder(QFileInfo(absolutePathOf(playlist)).absolutePath())),
          m_base(QUrl::fromLocalFile(absolutePathOf(playlist)))
    {
    }

    // A plain path, as an M3U line gives it. asBytes: the same line read as the file
    // system's bytes, taken when entry names no file and it does.
    void addPath(const QString& entry, const QString& asBytes = {})
    {
        if (entry.contains(QChar(0))) {
            skip(entry, QStringLiteral("the name holds a NUL character"));
            return;
        }
        QString path = QDir::cleanPath(m_folder.absoluteFilePath(entry));
        if (!asBytes.isEmpty() && asBytes != entry) {
            std::error_code error;
            const QString other = QDir::cleanPath(m_folder.absoluteFilePath(asBytes));
            if (!std::filesystem::exists(pathBytes(path), error) && std::filesystem::exists(pathBytes(other), error))
                path = other;
        }
        m_entries.paths.append(path);
    }

    // A URI; a relative one (no scheme) is relative to the playlist.
    void addUri(const QString& entry)
    {
        const QUrl url(entry);
        const UriPath local = fileUriPath(url.scheme().isEmpty() ? m_base.resolved(url) : url);
        if (local.path.isEmpty())
            skip(entry, local.refusal);
        else
            m_entries.paths.append(local.path);
    }

    void skip(const QString& entry, const QString& why)
    {
        m_entries.skipped.append(printable(entry) + QStringLiteral(": ") + why);
    }

    PlaylistEntries take() { return std::move(m_entries); }

private:
    QDir m_folder;
    QUrl m_base;
    PlaylistEntries m_entries;
};

PlaylistEntries failed(const QString& error)
{
    PlaylistEntries entries;
    entries.error = error;
    return entries;
}

PlaylistEntries readM3u(const QString& path, QByteArray bytes)
{
    // A line is a URI when it starts with a scheme and "//", or is a file: URI. Anything
    // else is a path, even with a colon in it ("Beethoven: Für Elise.mid"); a drive letter
    // ("C:") is no scheme either.
    static const QRegularExpression uriStart(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]+):(//)?"));
    EntryList list(path);
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    // .m3u8 is UTF-8 always; a plain .m3u is UTF-8 when it decodes as such and Latin-1 (the
    // older players' encoding) when it does not. A path is read as the file system's bytes
    // too (a name that is not UTF-8 stays as it is), which a Latin-1 line falls back to
    // when its Latin-1 reading names no file.
    QStringDecoder check(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    [[maybe_unused]] const QString decoded = check.decode(bytes);  // decoded to learn hasError()
    const bool latin1 = check.hasError() && !path.endsWith(QLatin1String(".m3u8"), Qt::CaseInsensitive);
    for (const QByteArray& line : bytes.split('\n')) {
        // Blanks around a name come from editors; CR from CR LF line ends.
        const QString asBytes = pathText(line.toStdString()).trimmed();
        const QString entry = latin1 ? QString::fromLatin1(line).trimmed() : asBytes;
        if (entry.isEmpty() || entry.startsWith(QLatin1Char('#')))
            continue;
        const QRegularExpressionMatch uri = uriStart.match(entry);
        if (uri.hasMatch()
            && (uri.capturedLength(2) > 0 || uri.captured(1).compare(QLatin1String("file"), Qt::CaseInsensitive) == 0))
            list.addUri(entry);
        else
            list.addPath(entry, latin1 ? asBytes : QString());
    }
    return list.take();
}

// XSPF: the first <location> of each <track> in the <trackList>. Elements are matched by
// their local names; the namespace is not checked.
PlaylistEntries readXspf(const QString& path, const QByteArray& bytes)
{
    EntryList list(path);
    QXmlStreamReader xml(bytes);
    if (xml.readNextStartElement()) {
        if (xml.name() != QLatin1String("playlist"))
            return failed(QStringLiteral("not an XSPF playlist: its first element is <%1>").arg(xml.name()));
        int track = 0;
        while (xml.readNextStartElement()) {
            if (xml.name() != QLatin1String("trackList")) {
                xml.skipCurrentElement();
                continue;
            }
            while (xml.readNextStartElement()) {
                if (xml.name() != QLatin1String("track")) {
                    xml.skipCurrentElement();
                    continue;
                }
                ++track;
                QString location;
                while (xml.readNextStartElement()) {
                    if (location.isEmpty() && xml.name() == QLatin1String("location"))
                        location = xml.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
                    else
                        xml.skipCurrentElement();
                }
                if (location.isEmpty())
                    list.skip(QStringLiteral("track %1").arg(track), QStringLiteral("no location"));
                else
                    list.addUri(location);
            }
        }
    }
    // Read to the end: what follows the track list must be well formed too.
    while (!xml.atEnd())
        xml.readNext();
    if (xml.hasError())
        return failed(QStringLiteral("not a valid XSPF playlist (line %1: %2)")
                          .arg(xml.lineNumber())
                          .arg(withoutFullStop(xml.errorString())));
    return list.take();
}

// Expands sources into songs, each file once and each folder listed once, up to a limit.
class Expansion {
public:
    Expansion(qsizetype limit, const QStringList& known, const std::function<bool(const QString&)>& found)
        : m_limit(limit), m_found(found)
    {
        for (const QString& path : known)
            m_seen.insert(key(path));
    }

    // Takes a song; false when no more are taken.
    bool add(const QString& path)
    {
        if (m_stopped)
            return false;
        if (m_seen.contains(key(path)))
            return true;
        if (m_taken >= m_limit) {
            m_sources.full = true;
            m_stopped = true;
            return false;
        }
        m_seen.insert(key(path));
        ++m_taken;
        if (!m_found)
            m_sources.paths.append(path);
        else if (!m_found(path))
            m_stopped = true;
        return !m_stopped;
    }

    bool addFolder(const QString& folder)
    {
        const QString absolute = absoluteFolder(folder).path();
        if (m_folders.contains(absolute))
            return !m_stopped;
        m_folders.insert(absolute);
        const QStringList files = midiFilesInFolder(absolute);
        if (files.isEmpty())
            m_sources.skipped.append(folder + QStringLiteral(": a folder without MIDI files"));
        for (const QString& file : files) {
            if (!add(file))
                return false;
        }
        return !m_stopped;
    }

    void skip(const QString& line) { m_sources.skipped.append(line); }
    bool stopped() const { return m_stopped; }
    QueueSources take() { return std::move(m_sources); }

private:
    // A file by its absolute, cleaned path: "a.mid" and "./a.mid" are one file.
    static QString key(const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }

    qsizetype m_limit;
    const std::function<bool(const QString&)>& m_found;
    QSet<QString> m_seen;
    QSet<QString> m_folders;
    qsizetype m_taken = 0;
    bool m_stopped = false;
    QueueSources m_sources;
};

} // namespace

bool isMidiFile(const QString& path)
{
    // Only a regular file: reading the first bytes of a pipe could wait for ever.
    const std::string bytes = pathBytes(path);
    std::error_code error;
    if (!std::filesystem::is_regular_file(bytes, error))
        return false;
    // By its ending (.mid .midi .kar .rmi, and the games' .mus .xmi .hmp .hmi) or its first
    // bytes.
    if (midi::songFormatOfName(bytes) != midi::SongFormat::Unknown)
        return true;
    std::ifstream file(bytes, std::ios::binary);
    char first[midi::songFormatHeadBytes] = {};
    file.read(first, sizeof first);
    const auto head = std::as_bytes(std::span(first, static_cast<std::size_t>(file.gcount())));
    return midi::songFormatOf({reinterpret_cast<const std::uint8_t*>(head.data()), head.size()}) !=
           midi::SongFormat::Unknown;
}

bool isFolder(const QString& path)
{
    std::error_code error;
    return std::filesystem::is_directory(pathBytes(path), error);
}

bool isPlaylistFile(const QString& path)
{
    return hasEnding(path, {QLatin1StringView(".m3u"), QLatin1StringView(".m3u8"), QLatin1StringView(".xspf")});
}

QStringList midiNamesInFolder(const QString& folder)
{
    return midiNamesIn(absoluteFolder(folder));
}

qsizetype neighbourIndex(const QStringList& names, const QString& name, int step)
{
    // Where name stands in the order: at its own place when it is listed, otherwise between
    // the names before and after its own.
    const auto at = std::lower_bound(names.begin(), names.end(), name, NaturalOrder());
    const bool listed = at != names.end() && *at == name;
    qsizetype index = at - names.begin();
    if (step > 0)
        index += listed ? step : step - 1;
    else if (step < 0)
        index += step;
    else if (!listed)
        return -1;
    if (index < 0 || index >= names.size())
        return -1;
    return index;
}

QStringList midiFilesInFolder(const QString& folder)
{
    const QDir dir = absoluteFolder(folder);
    QStringList files = midiNamesIn(dir);
    for (QString& name : files)
        name = dir.filePath(name);
    return files;
}

QString neighbourInFolder(const QString& file, int step)
{
    const QFileInfo info(absolutePathOf(file));
    const QString name = info.fileName();
    if (name.isEmpty())
        return {};
    const QDir dir = absoluteFolder(info.absolutePath());
    const QStringList names = midiNamesIn(dir);
    const qsizetype index = neighbourIndex(names, name, step);
    return index < 0 ? QString() : dir.filePath(names[index]);
}

PlaylistEntries readPlaylist(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return failed(QStringLiteral("no such file"));
    if (info.isDir())
        return failed(QStringLiteral("a folder, not a playlist"));
    if (!info.isFile())
        return failed(QStringLiteral("not a regular file"));
    const QString tooLarge = QStringLiteral("larger than 16 MiB, too large for a playlist");
    if (info.size() > maxPlaylistBytes)
        return failed(tooLarge);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return failed(QStringLiteral("cannot be opened: ") + withoutFullStop(file.errorString()));
    // The file may have grown since its size was looked at.
    const QByteArray bytes = file.read(maxPlaylistBytes + 1);
    if (file.error() != QFileDevice::NoError)
        return failed(QStringLiteral("cannot be read: ") + withoutFullStop(file.errorString()));
    if (bytes.size() > maxPlaylistBytes)
        return failed(tooLarge);
    if (path.endsWith(QLatin1String(".xspf"), Qt::CaseInsensitive))
        return readXspf(path, bytes);
    return readM3u(path, bytes);
}

QueueSources expandSources(const QStringList& paths, qsizetype limit, const QStringList& known,
                           const std::function<bool(const QString&)>& found)
{
    Expansion sources(limit, known, found);
    for (const QString& path : paths) {
        if (sources.stopped())
            break;
        if (path.isEmpty()) {
            sources.skip(QStringLiteral("\"\": an empty name names no file"));
            continue;
        }
        if (isFolder(path)) {
            sources.addFolder(path);
            continue;
        }
        if (!isPlaylistFile(path)) {
            sources.add(path);
            continue;
        }
        const PlaylistEntries playlist = readPlaylist(path);
        if (!playlist.error.isEmpty()) {
            sources.skip(path + QStringLiteral(": ") + playlist.error);
            continue;
        }
        const QString where = QStringLiteral(", in ") + path;
        for (const QString& line : playlist.skipped)
            sources.skip(line + where);
        for (const QString& entry : playlist.paths) {
            if (sources.stopped())
                break;
            if (isFolder(entry))
                sources.addFolder(entry);
            else if (isPlaylistFile(entry))
                sources.skip(entry + QStringLiteral(": a playlist inside a playlist is not opened") + where);
            else
                sources.add(entry);
        }
    }
    return sources.take();
}

QString skippedLine(qsizetype count, const QString& first)
{
    if (count == 1)
        return first + QStringLiteral(" (skipped)");
    return QStringLiteral("%1 entries skipped; first: %2").arg(QLocale(QLocale::English).toString(count), first);
}

QString localPathOfUri(const QString& uri)
{
    const QUrl url(uri);
    if (url.scheme().isEmpty())
        return {};
    return fileUriPath(url).path;
}
