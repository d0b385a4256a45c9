/*
 * Plays songs through one MediaDevice, which the first Open makes with the factory and Close
 * keeps, so a device can exist with nothing open. Play, Pause, Stop, Seek and Length throw
 * DeviceError while nothing is open; the other readings give zero or empty values. Looping, the
 * listener and the volume, tempo, transpose, mute and solo values are kept here too, so they can
 * be set before there is a device. Times are milliseconds towards the device and are converted to
 * the chosen time format for Length, Position and the start position.
 */
#include "platform/mediaplayer.h"

#include "midi/smpte.h"

#include <QFile>
#include <QStringDecoder>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

constexpr const char* noDeviceOpen = "No MCI device open";

} // namespace

MediaPlayer::MediaPlayer(DeviceFactory factory, QObject* parent)
    : QObject(parent), m_factory(std::move(factory))
{
}

MediaPlayer::~MediaPlayer()
{
    // With a song open this still calls the listener, so whatever the listener uses must outlive
    // the player.
    Close();
}

DeviceKind MediaPlayer::DeviceType() const
{
    return m_deviceType;
}

void MediaPlayer::setDeviceType(DeviceKind type)
{
    m_deviceType = type;
}

QString MediaPlayer::FileName() const
{
    return m_fileName;
}

void MediaPlayer::setFileName(const QString& fileName)
{
    // Takes effect at the next Open; the song that is open plays on.
    m_fileName = fileName;
}

bool MediaPlayer::AutoRewind() const
{
    return m_autoRewind;
}

void MediaPlayer::setAutoRewind(bool on)
{
    m_autoRewind = on;
}

MediaDevice& MediaPlayer::openDevice() const
{
    if (!m_open)
        throw DeviceError(noDeviceOpen);
    return *m_device;
}

void MediaPlayer::Open()
{
    // A file replaces the song in place: the device reads it before it lets the old one go,
    // so the presets both songs use stay loaded, and a file that cannot be read leaves the
    // old song playing. Opening without a file closes what is open.
    const bool replacing = m_open && !m_openFileName.isEmpty() && !m_fileName.isEmpty();
    if (!replacing)
        Close();
    // Close has already run here, so this error leaves nothing open.
    if (m_fileName.isEmpty() && m_deviceType == dtAutoSelect)
        throw DeviceError("There is no file to open");
    // The listener, looping and hand values are handed over once, before the first file opens;
    // later changes go straight to the device through the setters.
    if (!m_device) {
        m_device = m_factory();
        m_device->setStateListener(m_listener);
        m_device->setLooping(m_looping);
        applyHand(*m_device);
    }
    // The device reads the file by its content, whichever device type was asked for.
    try {
        m_device->open(QFile::encodeName(m_fileName).toStdString());
    } catch (const DeviceError&) {
        // The old song is still open, so FileName must name it again. Without a replacement m_open
        // is already false and the name that failed stays.
        if (replacing)
            m_fileName = m_openFileName;
        throw;
    }
    m_open = true;
    m_openFileName = m_fileName;
    // A freshly opened device counts in milliseconds.
    m_timeFormat = tfMilliseconds;
    // Opening over a song without replacing it calls the listener twice: once from Close and once
    // here.
    notifyListener();
}

void MediaPlayer::Close()
{
    if (!m_open)
        return;
    // Cleared before the device closes, so that a listener called meanwhile already reads Mode as
    // not ready.
    m_open = false;
    m_openFileName.clear();
    m_device->close();
    notifyListener();
}

void MediaPlayer::Play()
{
    MediaDevice& device = openDevice();
    // A start position that was set wins over the rewind, even when the song stands at its end.
    if (m_autoRewind && !m_startPosSet && device.positionMs() == device.lengthMs())
        device.seekToStart();
    std::optional<std::int64_t> fromMs;
    if (m_startPosSet) {
        // Converted only now, in the time format of this moment. Open goes back to milliseconds,
        // so an SMPTE position needs setTimeFormat after Open and before Play.
        fromMs = fromFormat(m_startPos);
        // The position serves one Play; the next goes on from where the device stands, though
        // StartPos still returns the old value.
        m_startPosSet = false;
    }
    // A refusal is not reported.
    device.play(fromMs);
}

void MediaPlayer::Pause()
{
    MediaDevice& device = openDevice();
    // Works as a toggle: a second Pause resumes, and if the device refuses that, Play starts it
    // instead. In other modes nothing happens.
    switch (device.mode()) {
    case mpPlaying:
        device.pause();
        break;
    case mpPaused:
        if (!device.resume())
            Play();
        break;
    default:
        break;
    }
}

void MediaPlayer::Stop()
{
    openDevice().stop();
}

bool MediaPlayer::Seek(std::int64_t ms)
{
    return openDevice().seekMs(ms);
}

std::uint32_t MediaPlayer::StartPos() const
{
    return m_startPos;
}

void MediaPlayer::setStartPos(std::uint32_t position)
{
    m_startPos = position;
    // The flag, not the value, marks a position as set, so 0 means play from the start.
    m_startPosSet = true;
}

int MediaPlayer::TimeFormat() const
{
    return m_timeFormat;
}

void MediaPlayer::setTimeFormat(int format)
{
    // The device knows milliseconds and SMPTE-24; it refuses any other format, silently.
    if (format == tfMilliseconds || format == tfSMPTE24)
        m_timeFormat = format;
}

std::uint32_t MediaPlayer::Length() const
{
    return toFormat(openDevice().lengthMs());
}

// With nothing open there is no device to ask: Position reads 0 and Mode reads 0, "not
// ready", which the panel shows as "Not ready" with the elapsed time at 00:00.
std::uint32_t MediaPlayer::Position() const
{
    return m_open ? toFormat(m_device->positionMs()) : 0;
}

int MediaPlayer::Mode() const
{
    if (!m_open)
        return mpNotReady;
    const int mode = m_device->mode();
    // A mode outside mpNotReady to mpOpen is reported as not ready, so callers can rely on the
    // range.
    return mode >= mpNotReady && mode <= mpOpen ? mode : mpNotReady;
}

std::int64_t MediaPlayer::positionMs() const
{
    return m_open ? m_device->positionMs() : 0;
}

std::int64_t MediaPlayer::lengthMs() const
{
    return m_open ? m_device->lengthMs() : 0;
}

QString MediaPlayer::title() const
{
    if (!m_open)
        return {};
    const std::string text = m_device->title();
    // Older files often hold Latin-1 text; valid UTF-8 is taken as such.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // One bad sequence turns the whole title to Latin-1: a lone byte E9 is not valid UTF-8 and
    // becomes é.
    QString decoded = utf8(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
    if (utf8.hasError())
        decoded = QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
    return decoded;
}

void MediaPlayer::setStateListener(std::function<void()> listener)
{
    m_listener = std::move(listener);
    if (m_device)
        m_device->setStateListener(m_listener);
}

void MediaPlayer::notifyListener() const
{
    if (m_listener)
        m_listener();
}

ButtonSet MediaPlayer::EnabledButtons() const
{
    return m_enabledButtons;
}

void MediaPlayer::setEnabledButtons(ButtonSet buttons)
{
    m_enabledButtons = buttons;
}

void MediaPlayer::Click(TMPBtnType button)
{
    bool doDefault = true;
    // A slot can set doDefault to false to replace the button's action, but it has to run before
    // emit returns.
    emit OnClick(button, doDefault);
    if (!doDefault)
        return;
    switch (button) {
    case btPlay:
        Play();
        break;
    case btPause:
        Pause();
        break;
    case btStop:
        Stop();
        break;
    default:
        break;
    }
}

std::uint32_t MediaPlayer::toFormat(std::int64_t ms) const
{
    if (m_timeFormat == tfSMPTE24)
        return midi::packSmpte24(ms);
    // Clamped rather than wrapped: -5 gives 0, and anything above 4294967295 gives 4294967295.
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(ms, 0, UINT32_MAX));
}

std::int64_t MediaPlayer::fromFormat(std::uint32_t value) const
{
    return m_timeFormat == tfSMPTE24 ? midi::unpackSmpte24(value) : value;
}

std::uint64_t MediaPlayer::endedCount() const
{
    // Asks for a device, not an open song, so the count can still be read after Close.
    return m_device ? m_device->endedCount() : 0;
}

void MediaPlayer::setLooping(bool on)
{
    m_looping = on;
    if (m_device)
        m_device->setLooping(on);
}

midi::OutputChoice MediaPlayer::output() const
{
    return m_device ? m_device->output() : midi::OutputChoice();
}

void MediaPlayer::setOutput(const midi::OutputChoice& choice)
{
    if (!m_device)
        throw DeviceError(noDeviceOpen);
    // If this throws, the hand values are not sent again and the listener is not called.
    m_device->setOutput(choice);
    // The new output starts with the listener's values, whatever the old one held.
    applyHand(*m_device);
    notifyListener();
}

void MediaPlayer::applyHand(MediaDevice& device) const
{
    device.setVolume(m_volume);
    device.setTempo(m_tempo);
    device.setTranspose(m_transpose);
    for (int channel = 0; channel < 16; ++channel) {
        const auto bit = static_cast<std::uint16_t>(1u << channel);
        // Only what is on: a fresh device has every channel sounding.
        if (m_muted & bit)
            device.setChannelMuted(channel, true);
        if (m_solo & bit)
            device.setChannelSolo(channel, true);
    }
}

void MediaPlayer::setVolume(double volume)
{
    // NaN would pass through std::clamp unchanged, so a value that is not finite is dropped and
    // the last volume stays.
    if (!std::isfinite(volume))
        return;
    m_volume = std::clamp(volume, 0.0, 1.0);
    if (m_device)
        m_device->setVolume(m_volume);
}

void MediaPlayer::setTempo(double factor)
{
    if (!std::isfinite(factor))
        return;
    // Kept even with no device, for Open to apply; 3.0 is stored as 2.0.
    m_tempo = std::clamp(factor, 0.5, 2.0);
    if (m_device)
        m_device->setTempo(m_tempo);
}

void MediaPlayer::setTranspose(int semitones)
{
    m_transpose = std::clamp(semitones, -12, 12);
    if (m_device)
        m_device->setTranspose(m_transpose);
}

namespace {

bool setChannelBit(std::uint16_t& bits, int channel, bool on)
{
    // The false result also keeps a wrong channel from reaching the device.
    if (channel < 0 || channel > 15)
        return false;
    const auto bit = static_cast<std::uint16_t>(1u << channel);
    // With bits 0x0005, switching channel 2 off clears 0x0004 and leaves 0x0001.
    bits = static_cast<std::uint16_t>(on ? bits | bit : bits & ~bit);
    return true;
}

} // namespace

void MediaPlayer::setChannelMuted(int channel, bool muted)
{
    // The bit is recorded first, with or without a device, so applyHand can send it later.
    if (setChannelBit(m_muted, channel, muted) && m_device)
        m_device->setChannelMuted(channel, muted);
}

void MediaPlayer::setChannelSolo(int channel, bool solo)
{
    if (setChannelBit(m_solo, channel, solo) && m_device)
        m_device->setChannelSolo(channel, solo);
}

float MediaPlayer::channelLevel(int channel) const
{
    if (!m_device || channel < 0 || channel > 15)
        return 0.0f;
    return std::clamp(m_device->channelLevel(channel), 0.0f, 1.0f);
}

QString MediaPlayer::channelProgramName(int channel) const
{
    if (!m_device || channel < 0 || channel > 15)
        return {};
    return QString::fromStdString(m_device->channelProgramName(channel));
}

QString MediaPlayer::outputProblem() const
{
    return m_device ? QString::fromLocal8Bit(m_device->outputProblem()) : QString();
}
