#pragma once

#include "midi/base/hand.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace midi {
struct Lyrics;
}

class PlayerCore;

// The player as the desktop's media controls and media keys see it: MPRIS 2
// (org.mpris.MediaPlayer2 and org.mpris.MediaPlayer2.Player) at /org/mpris/MediaPlayer2.
//
// Every command is the player core's own (play, pause, stop, seek, next, open, quit), the
// same the window's buttons and keys give, so the panel, the device control and the remote
// agree. A command runs on the next turn of the event loop, inside the exception boundary:
// the caller gets its answer at once, also when the command shows an error box, which waits
// for OK. What the remote reports is read from the core when asked; PropertiesChanged goes
// out when the playback status, the track, the queue or what can be done with it changes, as
// the core's signals tell (no polling).
//
// The object may be registered before the core has a device (a second start may hand over
// a file while this one is still starting); commands that come before attach() are kept and
// run, in order, once the player is there.
//
// Beside MPRIS the object answers the player's own interface (queueInterface), which a
// second start uses to hand over several files, folders and playlists.
//
// The object is the D-Bus context of its adaptors' calls: QtDBus hands the message of an
// adaptor's method to the object the adaptor belongs to, so error replies go from here.
class MprisRemote : public QObject, public QDBusContext {
    Q_OBJECT

public:
    // The most characters of the words xesam:asText carries: the metadata goes out whole at
    // every change, and a client keeps it.
    static constexpr std::size_t maxAsTextChars = 64 * 1024;
    static const QString objectPath;     // /org/mpris/MediaPlayer2
    static const QString serviceName;    // org.mpris.MediaPlayer2.tonvik
    static const QString rootInterface;  // org.mpris.MediaPlayer2
    static const QString playerInterface;
    static const QString queueInterface;  // example.velmora.Tonvik.Queue

    // bus may be unconnected (tests): nothing is registered or sent then.
    explicit MprisRemote(const QDBusConnection& bus, QObject* parent = nullptr);
    ~MprisRemote() override;

    // Registers the object with both interfaces on the bus; false when the bus refuses.
    bool registerObject();
    // The player the commands go to. Runs the commands that came before.
    void attach(PlayerCore* core);

    // What the interfaces report.
    QString playbackStatus() const;
    QVariantMap metadata() const;
    qlonglong positionUs() const;
    bool hasSong() const;  // CanPlay, CanPause and CanSeek
    bool canGoNext() const;
    bool canGoPrevious() const;
    QString loopStatus() const;
    bool shuffle() const;
    // Volume (0..1) and Rate (the tempo as a factor, minimumRate..maximumRate).
    double volume() const;
    double rate() const;
    static constexpr double minimumRate = midi::hand::minTempoFactor;
    static constexpr double maximumRate = midi::hand::maxTempoFactor;

    // The commands, as the interfaces' methods take them. Each is queued (see above).
    void play();
    void pause();
    void playPause();
    void stop();
    void seek(qlonglong offsetUs);
    void setPosition(const QDBusObjectPath& trackId, qlonglong positionUs);
    void next();
    void previous();
    // false: not a name LoopStatus has (nothing changes).
    bool setLoopStatus(const QString& status);
    void setShuffle(bool on);
    // Values outside the range are taken as its nearest end; a rate of 0 (which MPRIS lets a
    // player take as Pause) changes nothing. false: not a number (nothing changes).
    bool setVolume(double volume);
    bool setRate(double rate);
    // A file, a folder or a playlist. false: not an absolute local file URI (nothing is
    // queued).
    bool openUri(const QString& uri);
    // Why OpenUri refuses uri: NotSupported for a scheme other than file, InvalidArgs for
    // anything else that is no absolute local file URI; NoError for one it opens.
    static QDBusError::ErrorType uriRefusal(const QString& uri);
    // The hand-over of a second start: absolute paths of files, folders and playlists,
    // queued in place of the queue, or after it with append.
    void openPaths(const QStringList& paths, bool append);
    void raise();
    // Ends the player, also before attach(): see quitAsked().
    void quit();
    // Whether Quit came. A Quit that comes while the window is being made ends the event
    // loop that runs then (the start-up open dialog's); the main loop must not start after.
    bool quitAsked() const;

    // The status name of a device mode: only "Playing", "Paused" and "Stopped" exist.
    static QString statusName(int mode);

signals:
    // After a seek, the new position.
    void seeked(qlonglong positionUs);
    // What was just sent as PropertiesChanged (also without a bus, for tests).
    void propertiesChanged(const QString& interfaceName, const QVariantMap& changed);

public slots:
    // Compares what the interfaces report with what was last announced and sends
    // PropertiesChanged for what differs.
    void publishChanges();

private:
    // What PropertiesChanged announces, in plain values.
    struct Facts {
        QString status;
        bool hasSong = false;
        int track = 0;
        qlonglong lengthUs = 0;
        QString title;
        QString author;  // empty when unknown
        QString words;   // the lyrics as plain text, at most maxAsTextChars characters
        QString url;
        bool canGoNext = false;
        bool canGoPrevious = false;
        QString loopStatus;
        bool shuffle = false;
        int volume = midi::hand::maxVolume;  // percent
        int tempo = midi::hand::plainTempo;  // percent
        bool operator==(const Facts&) const = default;
    };

    Facts facts() const;
    // The words of the song in place as xesam:asText gives them, made once a song.
    QString wordsOf(const std::shared_ptr<const midi::Lyrics>& lyrics) const;
    static QVariantMap metadataOf(const Facts& facts);
    QDBusObjectPath trackId(int track) const;
    // Queues command; it runs with the core inside the exception boundary, then the
    // changes it made are announced.
    void queue(std::function<void(PlayerCore&)> command);
    void run(const std::function<void(PlayerCore&)>& command);
    void seekTo(PlayerCore& core, std::int64_t ms);

    QDBusConnection m_bus;
    QPointer<PlayerCore> m_core;
    std::vector<std::function<void(PlayerCore&)>> m_waiting;  // commands before attach()
    Facts m_announced;
    mutable std::shared_ptr<const midi::Lyrics> m_wordsSource;
    mutable QString m_words;
    bool m_quitAsked = false;
};

// org.mpris.MediaPlayer2: the application.
class MprisRootAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ canQuit)
    Q_PROPERTY(bool CanRaise READ canRaise)
    Q_PROPERTY(bool HasTrackList READ hasTrackList)
    Q_PROPERTY(QString Identity READ identity)
    Q_PROPERTY(QString DesktopEntry READ desktopEntry)
    Q_PROPERTY(QStringList SupportedUriSchemes READ supportedUriSchemes)
    Q_PROPERTY(QStringList SupportedMimeTypes READ supportedMimeTypes)

public:
    explicit MprisRootAdaptor(MprisRemote* remote);

    bool canQuit() const { return true; }
    bool canRaise() const { return true; }
    bool hasTrackList() const { return false; }
    QString identity() const;
    QString desktopEntry() const;
    QStringList supportedUriSchemes() const;
    QStringList supportedMimeTypes() const;

public slots:
    void Raise();
    void Quit();

private:
    MprisRemote* m_remote;
};

// org.mpris.MediaPlayer2.Player: playback.
class MprisPlayerAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
    Q_PROPERTY(QVariantMap Metadata READ metadata)
    Q_PROPERTY(qlonglong Position READ position)
    Q_PROPERTY(QString LoopStatus READ loopStatus WRITE setLoopStatus)
    Q_PROPERTY(bool Shuffle READ shuffle WRITE setShuffle)
    Q_PROPERTY(double Rate READ rate WRITE setRate)
    Q_PROPERTY(double MinimumRate READ minimumRate)
    Q_PROPERTY(double MaximumRate READ maximumRate)
    Q_PROPERTY(double Volume READ volume WRITE setVolume)
    Q_PROPERTY(bool CanGoNext READ canGoNext)
    Q_PROPERTY(bool CanGoPrevious READ canGoPrevious)
    Q_PROPERTY(bool CanPlay READ canPlay)
    Q_PROPERTY(bool CanPause READ canPause)
    Q_PROPERTY(bool CanSeek READ canSeek)
    Q_PROPERTY(bool CanControl READ canControl)

public:
    explicit MprisPlayerAdaptor(MprisRemote* remote);

    QString playbackStatus() const { return m_remote->playbackStatus(); }
    QVariantMap metadata() const { return m_remote->metadata(); }
    qlonglong position() const { return m_remote->positionUs(); }
    // Rate is the tempo: Position and the track's length stay in the song's own time.
    double rate() const { return m_remote->rate(); }
    void setRate(double rate);
    double minimumRate() const { return MprisRemote::minimumRate; }
    double maximumRate() const { return MprisRemote::maximumRate; }
    double volume() const { return m_remote->volume(); }
    void setVolume(double volume);
    QString loopStatus() const { return m_remote->loopStatus(); }
    void setLoopStatus(const QString& status);
    bool shuffle() const { return m_remote->shuffle(); }
    void setShuffle(bool on) { m_remote->setShuffle(on); }
    bool canGoNext() const { return m_remote->canGoNext(); }
    bool canGoPrevious() const { return m_remote->canGoPrevious(); }
    bool canPlay() const { return m_remote->hasSong(); }
    bool canPause() const { return m_remote->hasSong(); }
    bool canSeek() const { return m_remote->hasSong(); }
    bool canControl() const { return true; }

public slots:
    void Play();
    void Pause();
    void PlayPause();
    void Stop();
    void Next();
    void Previous();
    void Seek(qlonglong Offset);
    void SetPosition(const QDBusObjectPath& TrackId, qlonglong Position);
    void OpenUri(const QString& Uri);

signals:
    void Seeked(qlonglong Position);

private:
    MprisRemote* m_remote;
};

// The player's own interface: the hand-over of a second start with several files, folders
// or playlists, or with --enqueue.
class QueueAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "example.velmora.Tonvik.Queue")

public:
    explicit QueueAdaptor(MprisRemote* remote);

public slots:
    // Absolute paths; append: after the queue instead of in its place.
    void Open(const QStringList& Paths, bool Append);

private:
    MprisRemote* m_remote;
};

// org.freedesktop.DBus.Properties for the interfaces above. QtDBus answers Get, GetAll and
// Set itself when no adaptor takes them; then a value of another type than the property's
// ("variant:string:loud" for Volume) is answered InternalError, and a setter cannot refuse a
// value, as it is not called in a D-Bus context. Taken here, a value of the wrong type is
// refused with InvalidArgs and changes nothing, and a setter's own refusal reaches the
// caller. QtDBus lists this interface in the introspection data already, so it adds none.
class PropertiesAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.DBus.Properties")
    Q_CLASSINFO("D-Bus Introspection", "")

public:
    explicit PropertiesAdaptor(MprisRemote* remote);

public slots:
    QDBusVariant Get(const QString& interface_name, const QString& property_name);
    QVariantMap GetAll(const QString& interface_name);
    void Set(const QString& interface_name, const QString& property_name, const QDBusVariant& value);

private:
    // The adaptor of the interface (any of them with an empty name) that has the property
    // name, its index there; nullptr after an error reply.
    QObject* find(const QString& interfaceName, const QString& name, int& index);
    QObject* adaptorOf(const QString& interfaceName);
    QList<QObject*> otherAdaptors() const;

    MprisRemote* m_remote;
};
