/*
 * Turns settings into text values under one key of the store and back, with a fallback where a
 * value is missing or cannot be parsed. Volume, repeat, shuffle, recent files and song settings go
 * through defer, which collects them in m_pending until the timer, the application's end or the
 * destructor calls flush; the others are written at once. read looks in m_pending before the
 * store, so a getter gives what was set last even while it waits. A value must keep to one of the
 * two ways: a direct write would be hidden, and later overwritten, by one still pending.
 */
#include "core/settings.h"

#include "platform/regstore.h"
#include "core/outputsetting.h"
#include "core/playlist.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace {

// The store's key: the file <config>/Velmora/Tonvik.conf. Its values are top-level keys.
const QString keyPath = QStringLiteral("Software\\Velmora\\Tonvik");

// The values' names, as the file has them, and what each holds.
const QString volumeKey = QStringLiteral("Volume");           // "0".."100"
const QString repeatKey = QStringLiteral("Repeat");           // repeatName()
const QString shuffleKey = QStringLiteral("Shuffle");         // "true" or "false"
const QString recentKey = QStringLiteral("RecentFiles");      // a list; once a path a line
const QString songsKey = QStringLiteral("SongSettings");      // "hash tempo transpose" a line
const QString leftKey = QStringLiteral("Left");               // the main window's x
const QString topKey = QStringLiteral("Top");                 // and y
const QString lastFolderKey = QStringLiteral("LastFolder");   // a folder's path
const QString lyricsOpenKey = QStringLiteral("LyricsOpen");   // "1" or "0"
const QString lyricsPlaceKey = QStringLiteral("LyricsPlace"); // "x,y"
const QString mixerKey = QStringLiteral("Mixer");             // a command line
const QString soundFontKey = QStringLiteral("SoundFont");     // a path; empty: the default
const QString midiOutKey = QStringLiteral("MidiOut");         // a JACK port; empty: the synthesiser
const QString startResetKey = QStringLiteral("StartReset");   // startResetValue()
const QString reverbKey = QStringLiteral("Reverb");           // "1" or "0"
const QString reverbLevelKey = QStringLiteral("ReverbLevel"); // "0".."100"
const QString chorusKey = QStringLiteral("Chorus");           // "1" or "0"
const QString chorusLevelKey = QStringLiteral("ChorusLevel"); // "0".."100"
const QString banksBesideKey = QStringLiteral("BanksBesideSongs");  // "1" or "0"

// The whole text must be a number: "80%" and an empty text both give nullopt, so callers can tell
// a missing value from a stored 0.
std::optional<int> number(const QString& text)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

} // namespace

Settings::Settings(QObject* parent) : QObject(parent)
{
    m_writeTimer.setSingleShot(true);
    m_writeTimer.setInterval(writeDelayMs);
    connect(&m_writeTimer, &QTimer::timeout, this, &Settings::flush);
    // However the player ends (the remote's Quit, Esc, the window closed), the event loop
    // ends first: what waits is written then, while everything is still in place.
    if (QCoreApplication* application = QCoreApplication::instance())
        connect(application, &QCoreApplication::aboutToQuit, this, &Settings::flush);
}

Settings::~Settings()
{
    // Catches what was deferred after aboutToQuit, or when there was no application to connect to.
    flush();
}

QString Settings::read(const QString& name, const QString& defaultValue) const
{
    for (const auto& [pendingName, value] : m_pending)
        if (pendingName == name)
            return value.toString();
    return ReadRegString(keyPath, name, defaultValue);
}

void Settings::defer(const QString& name, const QVariant& value)
{
    // A name stands in m_pending at most once, with its latest value: volumes 40, 41 and 42 set in
    // quick succession leave the single pair Volume, 42. read relies on this when it takes the
    // first match.
    bool found = false;
    for (auto& [pendingName, pendingValue] : m_pending) {
        if (pendingName == name) {
            pendingValue = value;
            found = true;
        }
    }
    if (!found)
        m_pending.append({name, value});
    // A burst of changes is written once, after the last of them.
    m_writeTimer.start();
}

void Settings::flush()
{
    // flush also runs outside the timer, which would otherwise fire once more with nothing left to
    // write.
    m_writeTimer.stop();
    if (m_pending.isEmpty())
        return;
    const QList<QPair<QString, QVariant>> values = std::exchange(m_pending, {});
    // A RegistryError must not leave this method: the destructor calls it, and an exception
    // escaping there would end the program.
    try {
        WriteRegValues(keyPath, values);
    } catch (const RegistryError& error) {
        std::fprintf(stderr, "tonvik: %s\n", error.what());
    }
}

std::optional<int> Settings::volume() const
{
    return number(read(volumeKey));
}

void Settings::setVolume(int percent)
{
    defer(volumeKey, QString::number(percent));
}

Repeat Settings::repeat() const
{
    return parseRepeat(read(repeatKey)).value_or(Repeat::None);
}

void Settings::setRepeat(Repeat repeat)
{
    defer(repeatKey, repeatName(repeat));
}

bool Settings::shuffle() const
{
    return read(shuffleKey) == QLatin1String("true");
}

void Settings::setShuffle(bool on)
{
    defer(shuffleKey, on ? QStringLiteral("true") : QStringLiteral("false"));
}

QStringList Settings::recentFiles() const
{
    // A list, so that a path with a line break in its name stays one entry; the files
    // written before hold one path a line, and read so.
    QStringList paths;
    // read would not do here: a pending list is held as a QStringList, and QVariant turns a list
    // into a string only when it has exactly one entry.
    const auto pending = std::find_if(m_pending.begin(), m_pending.end(),
                                      [](const auto& value) { return value.first == recentKey; });
    if (pending != m_pending.end())
        paths = pending->second.toStringList();
    else
        paths = ReadRegStringList(keyPath, recentKey);
    for (QString& path : paths)
        if (path.startsWith(QLatin1String("file:")))
            path = localPathOfUri(path);
    // localPathOfUri answers with an empty string for a URI that names no local path; such entries
    // are dropped here, along with any that were stored empty.
    paths.removeAll(QString());
    return paths;
}

void Settings::setRecentFiles(const QStringList& paths)
{
    // The file is UTF-8 text: a name that is not UTF-8 is kept as a file URI, its bytes
    // percent-encoded. Paths are absolute, so no plain entry starts with "file:".
    QStringList stored;
    for (const QString& path : paths) {
        if (path.startsWith(QLatin1Char('/')) && shownPath(path) != path)
            stored << fileUriOfPath(path);
        else
            stored << path;
    }
    defer(recentKey, stored);
}

QList<Settings::SongHand> Settings::songHands() const
{
    QList<SongHand> hands;
    // A line "ab12 100 -2" gives hash ab12, tempo 100 and transpose -2. A line with more or fewer
    // than three fields, or whose tempo or transpose is no whole number, is passed over and the
    // rest still count.
    for (const QString& line : read(songsKey).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (fields.size() != 3)
            continue;
        const std::optional<int> tempo = number(fields[1]);
        const std::optional<int> transpose = number(fields[2]);
        if (tempo && transpose)
            hands.append({fields[0], *tempo, *transpose});
    }
    return hands;
}

void Settings::setSongHands(const QList<SongHand>& hands)
{
    QStringList lines;
    // The hash must be a single word: if it were empty or had a space inside, the line would not
    // have three fields and songHands would pass it over.
    for (const SongHand& hand : hands)
        lines << QStringLiteral("%1 %2 %3").arg(hand.hash).arg(hand.tempo).arg(hand.transpose);
    defer(songsKey, lines.join(QLatin1Char('\n')));
}

std::optional<QPoint> Settings::windowPlace() const
{
    const std::optional<int> left = number(read(leftKey));
    const std::optional<int> top = number(read(topKey));
    // Asks whether the numbers are there, not what they are: 0 and negative coordinates are valid,
    // but one coordinate alone is no place.
    if (!left || !top)
        return std::nullopt;
    return QPoint(*left, *top);
}

void Settings::setWindowPlace(const QPoint& place)
{
    WriteRegStrings(keyPath, {{leftKey, QString::number(place.x())}, {topKey, QString::number(place.y())}});
}

QString Settings::lastFolder() const
{
    return read(lastFolderKey);
}

void Settings::setLastFolder(const QString& folder)
{
    WriteRegString(keyPath, lastFolderKey, folder);
}

bool Settings::lyricsOpen() const
{
    return read(lyricsOpenKey) == QLatin1String("1");
}

void Settings::setLyricsOpen(bool open)
{
    WriteRegString(keyPath, lyricsOpenKey, open ? QStringLiteral("1") : QStringLiteral("0"));
}

bool Settings::banksBesideSongs() const
{
    // On unless the value is "0", so a missing one counts as on; lyricsOpen works the other way
    // round and is on only for "1".
    return read(banksBesideKey) != QLatin1String("0");
}

void Settings::setBanksBesideSongs(bool on)
{
    WriteRegString(keyPath, banksBesideKey, on ? QStringLiteral("1") : QStringLiteral("0"));
}

std::optional<QPoint> Settings::lyricsPlace() const
{
    const QStringList place = read(lyricsPlaceKey).split(QLatin1Char(','));
    // An empty text splits into one empty part, so a missing value ends here too; "10,-20" has two
    // parts and gives the point (10, -20).
    if (place.size() != 2)
        return std::nullopt;
    const std::optional<int> x = number(place[0]);
    const std::optional<int> y = number(place[1]);
    if (!x || !y)
        return std::nullopt;
    return QPoint(*x, *y);
}

void Settings::setLyricsPlace(const QPoint& place)
{
    WriteRegString(keyPath, lyricsPlaceKey, QStringLiteral("%1,%2").arg(place.x()).arg(place.y()));
}

QString Settings::mixerCommandLine() const
{
    return read(mixerKey);
}

void Settings::setMixerCommandLine(const QString& commandLine)
{
    WriteRegString(keyPath, mixerKey, commandLine);
}

midi::OutputChoice Settings::outputChoice() const
{
    midi::OutputChoice choice;
    choice.soundFont = pathBytes(read(soundFontKey));
    choice.midiOut = read(midiOutKey).toStdString();
    // There are two fallbacks: with no stored value, the default that OutputChoice starts with is
    // used, by way of its text; a stored text that parseStartReset does not know gives GM.
    const QString reset = read(startResetKey, startResetValue(choice.startReset));
    choice.startReset = midi::parseStartReset(reset.toStdString()).value_or(midi::StartReset::GM);
    return choice;
}

void Settings::setOutputChoice(const midi::OutputChoice& choice)
{
    WriteRegStrings(keyPath, {{soundFontKey, pathText(choice.soundFont)},
                              {midiOutKey, QString::fromStdString(choice.midiOut)},
                              {startResetKey, startResetValue(choice.startReset)}});
}

midi::hand::Effect Settings::effect(const QString& onKey, const QString& levelKey, midi::hand::Effect byDefault) const
{
    const QString on = read(onKey);
    // Switch and level fall back separately: "1" with an unreadable level is on at the default
    // percentage, and level "30" with a missing switch takes only the switch from the default. The
    // level goes to Effect::nearest as stored, with no range check here.
    const bool isOn = on == QLatin1String("1") ? true : on == QLatin1String("0") ? false : byDefault.on();
    return midi::hand::Effect::nearest(isOn, number(read(levelKey)).value_or(byDefault.percent()));
}

midi::hand::Effect Settings::reverb() const
{
    return effect(reverbKey, reverbLevelKey, midi::hand::defaultReverb);
}

void Settings::setReverb(midi::hand::Effect reverb)
{
    // The switch has to be written as "1" or "0", since effect reads any other text as the
    // default.
    WriteRegStrings(keyPath, {{reverbKey, reverb.on() ? QStringLiteral("1") : QStringLiteral("0")},
                              {reverbLevelKey, QString::number(reverb.percent())}});
}

midi::hand::Effect Settings::chorus() const
{
    return effect(chorusKey, chorusLevelKey, midi::hand::defaultChorus);
}

void Settings::setChorus(midi::hand::Effect chorus)
{
    WriteRegStrings(keyPath, {{chorusKey, chorus.on() ? QStringLiteral("1") : QStringLiteral("0")},
                              {chorusLevelKey, QString::number(chorus.percent())}});
}
