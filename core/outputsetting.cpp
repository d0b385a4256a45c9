#include "core/outputsetting.h"

#include "platform/regstore.h"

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

midi::OutputChoice loadOutputChoice()
{
    midi::OutputChoice choice;
    choice.soundFont = pathBytes(ReadRegString(mixerKeyPath, soundFontValueName, QString()));
    choice.midiOut = ReadRegString(mixerKeyPath, midiOutValueName, QString()).toStdString();
    const QString reset = ReadRegString(mixerKeyPath, startResetValueName, startResetValue(choice.startReset));
    choice.startReset = midi::parseStartReset(reset.toStdString()).value_or(midi::StartReset::GM);
    return choice;
}

void storeOutputChoice(const midi::OutputChoice& choice)
{
    WriteRegStrings(mixerKeyPath, {{soundFontValueName, pathText(choice.soundFont)},
                                   {midiOutValueName, QString::fromStdString(choice.midiOut)},
                                   {startResetValueName, startResetValue(choice.startReset)}});
}

std::string noMidiServerText()
{
    return "No MIDI server (JACK or PipeWire) runs";
}
