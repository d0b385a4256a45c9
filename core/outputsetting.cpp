#include "core/outputsetting.h"

#include <QDir>

#include <algorithm>
#include <filesystem>

QString startResetValue(midi::StartReset reset)
{
    const std::string_view name = midi::startResetName(reset);
    return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}

QString startResetCaption(midi::StartReset reset)
{
    return reset == midi::StartReset::None ? QStringLiteral("None") : startResetValue(reset).toUpper();
}

// File names are bytes; Qt reads them as UTF-8 and turns bytes that are not UTF-8 into
// U+FFFD, which cannot be turned back. Here each such byte B becomes the lone low surrogate
// U+DC00 + B instead (no valid UTF-8 decodes to one), so the name goes back to the very same
// bytes. Shown, such a character reads as U+FFFD (see shownPath).
namespace {

constexpr char16_t escapeBase = 0xDC00;

bool isEscape(char16_t unit)
{
    return unit >= escapeBase + 0x80 && unit <= escapeBase + 0xFF;
}

// The length of the valid UTF-8 sequence at bytes[at], or 0 when none starts there.
qsizetype utf8Length(const QByteArray& bytes, qsizetype at)
{
    const auto byte = [&bytes](qsizetype i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char first = byte(at);
    if (first < 0x80)
        return 1;
    qsizetype length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (first >= 0xC2 && first <= 0xDF) {
        length = 2;
    } else if (first >= 0xE0 && first <= 0xEF) {
        length = 3;
        if (first == 0xE0)
            low = 0xA0;  // no overlong forms
        else if (first == 0xED)
            high = 0x9F;  // no surrogates
    } else if (first >= 0xF0 && first <= 0xF4) {
        length = 4;
        if (first == 0xF0)
            low = 0x90;
        else if (first == 0xF4)
            high = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (at + length > bytes.size() || byte(at + 1) < low || byte(at + 1) > high)
        return 0;
    for (qsizetype i = 2; i < length; ++i)
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF)
            return 0;
    return length;
}

} // namespace

std::string pathBytes(const QString& path)
{
    const auto escaped = std::find_if(path.cbegin(), path.cend(), [](QChar c) { return isEscape(c.unicode()); });
    if (escaped == path.cend())
        return path.toStdString();
    std::string bytes;
    qsizetype from = 0;
    for (qsizetype i = 0; i <= path.size(); ++i) {
        if (i < path.size() && !isEscape(path[i].unicode()))
            continue;
        bytes += QStringView(path).mid(from, i - from).toUtf8().toStdString();
        if (i < path.size())
            bytes += static_cast<char>(path[i].unicode() - escapeBase);
        from = i + 1;
    }
    return bytes;
}

QString pathText(const std::string& path)
{
    const QByteArray bytes = QByteArray::fromStdString(path);
    QString text;
    qsizetype from = 0;
    for (qsizetype i = 0; i < bytes.size();) {
        if (const qsizetype length = utf8Length(bytes, i); length > 0) {
            i += length;
            continue;
        }
        text += QString::fromUtf8(bytes.constData() + from, i - from);
        text += QChar(static_cast<char16_t>(escapeBase + static_cast<unsigned char>(bytes[i])));
        from = ++i;
    }
    text += QString::fromUtf8(bytes.constData() + from, bytes.size() - from);
    return text;
}

QString shownPath(const QString& path)
{
    QString shown = path;
    for (QChar& c : shown)
        if (isEscape(c.unicode()))
            c = QChar::ReplacementCharacter;
    return shown;
}

QString absolutePathOf(const QString& path)
{
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')))
        return QDir::cleanPath(path);
    std::error_code error;
    const std::string current = std::filesystem::current_path(error).native();
    return QDir::cleanPath(pathText(current) + QLatin1Char('/') + path);
}

QString fileUriOfPath(const QString& path)
{
    return QString::fromLatin1("file://" + QByteArray::fromStdString(pathBytes(path)).toPercentEncoding("/"));
}

std::string noMidiServerText()
{
    return "No MIDI server (JACK or PipeWire) runs";
}

std::string serverSilentText(std::string_view server)
{
    return std::string(server) + ": the server does not answer";
}
