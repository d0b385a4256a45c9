#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <random>
#include <vector>

// What happens at the end of a song: nothing more, the same song again, or the next song of
// the queue and, after the last, the first again.
enum class Repeat { None, Track, Playlist };

// "None", "Track", "Playlist": the names MPRIS's LoopStatus and the settings store use.
QString repeatName(Repeat repeat);
// The names above in any letter case; nullopt for anything else.
std::optional<Repeat> parseRepeat(const QString& name);
// None -> Track -> Playlist -> None.
Repeat nextRepeat(Repeat repeat);

// The songs to play and the order to play them in. Plain logic, no files are read: the
// player asks it where to go and tells it where it went.
//
// The play order is the queue's own order, or with shuffle a random order in which every
// song comes once; the song that plays when shuffle is switched on stays where it is, first
// of the new order. After the last song of a shuffled order a new order is drawn.
//
// A file opened alone is a queue of one that is "single": the player steps through the
// file's folder for Next and Previous instead.
class PlayQueue {
public:
    explicit PlayQueue(std::uint32_t seed = std::random_device{}());

    // A queue of these songs, none of them current yet.
    void setSongs(const QStringList& paths);
    // A queue of one file opened alone, current.
    void setSingle(const QString& path);
    // More songs at the end; a single file's queue becomes a plain queue with them.
    void append(const QStringList& paths);
    void clear() { setSongs({}); }

    const QStringList& songs() const { return m_songs; }
    int size() const { return static_cast<int>(m_songs.size()); }
    bool isEmpty() const { return m_songs.isEmpty(); }
    bool single() const { return m_single; }
    // The index of the song in place, or -1.
    int current() const { return m_order.empty() || m_position < 0 ? -1 : m_order[static_cast<size_t>(m_position)]; }
    QString currentPath() const { return current() < 0 ? QString() : m_songs[current()]; }
    // Makes the song at index the current one (its place in the play order).
    void setCurrent(int index);

    bool shuffle() const { return m_shuffle; }
    void setShuffle(bool on);

    // The song after the current one in the play order, without moving: with wrap, the
    // first again after the last. nullopt: the order ends here.
    std::optional<int> peekNext(bool wrap) const;
    std::optional<int> peekPrevious(bool wrap) const;
    // Moves to the next or previous song of the play order and returns its index; a wrap
    // past the last song of a shuffled queue draws a new order first.
    std::optional<int> advance(bool wrap);
    std::optional<int> retreat(bool wrap);

private:
    void resetOrder(int first);

    QStringList m_songs;
    bool m_single = false;
    bool m_shuffle = false;
    std::vector<int> m_order;  // indexes into m_songs in the order they play
    int m_position = -1;       // where in m_order the current song stands
    std::mt19937 m_random;
};
