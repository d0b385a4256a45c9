/*
 * Keeps the songs in one list and the order they play in as another, m_order, which holds each
 * song's index once, so shuffling never moves the songs themselves. m_position walks along
 * m_order; -1 stands for no current song, and advance goes from there to the first place. A new
 * list and a change of shuffle rebuild the order in resetOrder, while append only adds to it, so
 * that the round under way goes on.
 */
#include "core/playqueue.h"

#include <algorithm>
#include <array>
#include <numeric>

namespace {

// The order must match that of Repeat: repeatName uses the enumerator as an index, and parseRepeat
// casts the index back.
const std::array<QString, 3> repeatNames = {QStringLiteral("None"), QStringLiteral("Track"),
                                            QStringLiteral("Playlist")};

} // namespace

QString repeatName(Repeat repeat)
{
    return repeatNames[static_cast<size_t>(repeat)];
}

std::optional<Repeat> parseRepeat(const QString& name)
{
    for (size_t i = 0; i < repeatNames.size(); ++i)
        if (name.compare(repeatNames[i], Qt::CaseInsensitive) == 0)
            return static_cast<Repeat>(i);
    return std::nullopt;
}

Repeat nextRepeat(Repeat repeat)
{
    switch (repeat) {
    case Repeat::None:
        return Repeat::Track;
    case Repeat::Track:
        return Repeat::Playlist;
    case Repeat::Playlist:
        break;
    }
    return Repeat::None;
}

PlayQueue::PlayQueue(std::uint32_t seed) : m_random(seed) {}

void PlayQueue::setSongs(const QStringList& paths)
{
    m_songs = paths;
    m_single = false;
    resetOrder(-1);
    m_position = -1;
}

void PlayQueue::setSingle(const QString& path)
{
    m_songs = {path};
    m_single = true;
    resetOrder(0);
}

void PlayQueue::append(const QStringList& paths)
{
    m_single = false;
    for (const QString& path : paths) {
        const int index = size();
        m_songs << path;
        if (!m_shuffle) {
            m_order.push_back(index);
            continue;
        }
        // Somewhere among the songs still to come in this round.
        const int from = m_position + 1;
        // Both ends of the range can be drawn, the upper one meaning the end. With m_position 1
        // and four songs in the order, the place is 2, 3 or 4, so the current song and those
        // before it keep their places.
        std::uniform_int_distribution<int> place(from, static_cast<int>(m_order.size()));
        m_order.insert(m_order.begin() + place(m_random), index);
    }
}

void PlayQueue::setCurrent(int index)
{
    const auto found = std::find(m_order.begin(), m_order.end(), index);
    if (found != m_order.end())
        m_position = static_cast<int>(found - m_order.begin());
}

void PlayQueue::setShuffle(bool on)
{
    // Switching on what is on already must not draw a new order, or songs played in this round
    // would come again.
    if (on == m_shuffle)
        return;
    m_shuffle = on;
    resetOrder(current());
}

// A new play order that starts with first (when it is a song): the queue's order, or a
// random one. The current song is first's place, or none.
void PlayQueue::resetOrder(int first)
{
    m_order.resize(m_songs.size());
    std::iota(m_order.begin(), m_order.end(), 0);
    if (m_shuffle)
        std::shuffle(m_order.begin(), m_order.end(), m_random);
    m_position = -1;
    if (first < 0 || first >= size())
        return;
    // With the current song swapped to the front, all the others are still to come in this round.
    if (m_shuffle)
        std::iter_swap(m_order.begin(), std::find(m_order.begin(), m_order.end(), first));
    setCurrent(first);
}

std::optional<int> PlayQueue::peekNext(bool wrap) const
{
    if (m_order.empty())
        return std::nullopt;
    if (m_position + 1 < static_cast<int>(m_order.size()))
        return m_order[static_cast<size_t>(m_position + 1)];
    // A new shuffled round starts with a song drawn then; any song answers "there is one".
    return wrap ? std::optional<int>(m_order.front()) : std::nullopt;
}

std::optional<int> PlayQueue::peekPrevious(bool wrap) const
{
    if (m_order.empty())
        return std::nullopt;
    if (m_position > 0)
        return m_order[static_cast<size_t>(m_position - 1)];
    return wrap ? std::optional<int>(m_order.back()) : std::nullopt;
}

std::optional<int> PlayQueue::advance(bool wrap)
{
    if (m_order.empty())
        return std::nullopt;
    if (m_position + 1 < static_cast<int>(m_order.size())) {
        ++m_position;
        return current();
    }
    if (!wrap)
        return std::nullopt;
    if (m_shuffle && m_order.size() > 1) {
        // A new round, which does not begin with the song that ended the last one.
        const int last = current();
        // last has to be read before this, as m_position finds its song only through m_order. If
        // song 1 ended the round and the new order is 1, 2, 0, the swap makes it 0, 2, 1.
        std::shuffle(m_order.begin(), m_order.end(), m_random);
        if (m_order.front() == last)
            std::swap(m_order.front(), m_order.back());
    }
    m_position = 0;
    return current();
}

std::optional<int> PlayQueue::retreat(bool wrap)
{
    if (m_order.empty())
        return std::nullopt;
    if (m_position > 0) {
        --m_position;
        return current();
    }
    if (!wrap)
        return std::nullopt;
    m_position = static_cast<int>(m_order.size()) - 1;
    return current();
}
