#include "windows/mediaplayer.h"

#include "core/playercore.h"
#include "midi/base/smpte.h"

#include <algorithm>
#include <cstdint>

namespace {

constexpr const char* noDeviceOpen = "No MCI device open";

} // namespace

MediaPlayer::MediaPlayer(PlayerCore& core, QObject* parent) : QObject(parent), m_core(core)
{
    // The song the core puts in place and plays (from the queue, a remote, the open dialog)
    // is the control's open file too, playing.
    connect(&m_core, &PlayerCore::songChanged, this, [this] {
        if (!m_core.hasSong())
            return;
        m_fileName = m_core.songPath();
        m_openFileName = m_fileName;
        m_timeFormat = tfMilliseconds;
        m_startPosSet = false;  // the song started where the core put it, as a Play would have
        m_enabledButtons = buttonBit(btPause) | buttonBit(btStop);
    });
}

MediaPlayer::~MediaPlayer() = default;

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

void MediaPlayer::requireOpen() const
{
    if (!m_core.songOpen())
        throw DeviceError(noDeviceOpen);
}

void MediaPlayer::Open()
{
    const bool replacing = m_core.songOpen() && !m_openFileName.isEmpty() && !m_fileName.isEmpty();
    if (!replacing)
        Close();
    if (m_fileName.isEmpty() && m_deviceType == dtAutoSelect)
        throw DeviceError("There is no file to open");
    // The file is read by its content, whichever device type was asked for.
    try {
        m_core.openSong(m_fileName);
    } catch (const DeviceError&) {
        if (replacing)
            m_fileName = m_openFileName;
        throw;
    }
    m_openFileName = m_fileName;
    // A freshly opened device counts in milliseconds.
    m_timeFormat = tfMilliseconds;
}

void MediaPlayer::Close()
{
    m_openFileName.clear();
    m_core.closeSong();
}

void MediaPlayer::Play()
{
    requireOpen();
    std::optional<std::int64_t> fromMs;
    if (m_startPosSet) {
        fromMs = fromFormat(m_startPos);
        m_startPosSet = false;
    }
    // A refusal is not reported.
    m_core.playFrom(fromMs, m_autoRewind);
}

void MediaPlayer::Pause()
{
    m_core.pause();
}

void MediaPlayer::Stop()
{
    requireOpen();
    m_core.halt();
}

bool MediaPlayer::Seek(std::int64_t ms)
{
    return m_core.seek(ms);
}

std::uint32_t MediaPlayer::StartPos() const
{
    return m_startPos;
}

void MediaPlayer::setStartPos(std::uint32_t position)
{
    m_startPos = position;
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
    requireOpen();
    return toFormat(m_core.lengthMs());
}

// With nothing open there is no device to ask: Position reads 0 and Mode reads 0, "not
// ready", which the panel shows as "Not ready" with the elapsed time at 00:00.
std::uint32_t MediaPlayer::Position() const
{
    return toFormat(m_core.positionMs());
}

int MediaPlayer::Mode() const
{
    return m_core.mode();
}

std::int64_t MediaPlayer::positionMs() const
{
    return m_core.positionMs();
}

std::int64_t MediaPlayer::lengthMs() const
{
    return m_core.lengthMs();
}

QString MediaPlayer::outputProblem() const
{
    return m_core.outputProblem();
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
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(ms, 0, UINT32_MAX));
}

std::int64_t MediaPlayer::fromFormat(std::uint32_t value) const
{
    return m_timeFormat == tfSMPTE24 ? midi::unpackSmpte24(value) : value;
}
