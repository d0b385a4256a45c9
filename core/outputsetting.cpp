#include "core/outputsetting.h"

#include <QFile>

QString startResetValue(midi::StartReset reset)
{
    const std::string_view name = midi::startResetName(reset);
    return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}

QString startResetCaption(midi::StartReset reset)
{
    return reset == midi::StartReset::None ? QStringLiteral("None") : startResetValue(reset).toUpper();
}

std::string pathBytes(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

QString pathText(const std::string& path)
{
    return QFile::decodeName(QByteArray::fromStdString(path));
}

std::string noMidiServerText()
{
    return "No MIDI server (JACK or PipeWire) runs";
}

std::string serverSilentText(std::string_view server)
{
    return std::string(server) + ": the server does not answer";
}
