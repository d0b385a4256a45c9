#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// What a listener names (command-line arguments, dropped files, the remote's OpenUri, a
// playlist file) turned into the songs to queue. Only files and folders are read here; the
// player finds out later whether a song really plays.

// A regular file the player can try to play: a name ending in .mid, .midi, .kar or .rmi (any
// letter case), or any other regular file whose first bytes are "MThd" (a Standard MIDI File)
// or "RIFF", a length, then "RMID" (a RIFF RMID file).
bool isMidiFile(const QString& path);

// A folder, or a link to one; the name may be one that is not UTF-8 (see pathText).
bool isFolder(const QString& path);

// A name ending in .m3u, .m3u8 or .xspf, any letter case.
bool isPlaylistFile(const QString& path);

// The MIDI files directly inside folder (no subfolders; hidden files too), as absolute paths
// in natural order: "2 a.mid" before "10 c.mid", letter case ignored. Names the order calls
// equal are ordered by their characters, so the order is the same on every run.
QStringList midiFilesInFolder(const QString& folder);
// The same files by their names alone, in the same order.
QStringList midiNamesInFolder(const QString& folder);

// Where step places after (step > 0) or before (step < 0) the file named name in names, a
// folder's names in natural order (midiNamesInFolder); -1 when there is none. name need not
// be among them: it is then placed where it falls in that order. A binary search: stepping
// through a long folder one file at a time stays linear.
qsizetype neighbourIndex(const QStringList& names, const QString& name, int step);

// The MIDI file step places after (step > 0) or before (step < 0) file in its folder's
// order; empty when there is none (the list does not wrap around). file need not be a MIDI
// file, nor exist: it is then placed where its name falls in that order.
QString neighbourInFolder(const QString& file, int step);

struct PlaylistEntries {
    QStringList paths;    // absolute, cleaned, in playlist order; not checked for existence
    QStringList skipped;  // one line per entry left out: "ENTRY: why"
    QString error;        // why the playlist itself could not be read, without its path;
                          // then paths and skipped are empty
};

// Reads an M3U, M3U8 or XSPF playlist (by its name's ending; any other name is read as
// M3U). Relative paths and URIs are relative to the playlist's own folder. M3U: one entry a
// line, '#' lines and blank lines ignored, CR LF and a UTF-8 byte order mark accepted,
// `file:` URIs percent-decoded, other URIs ("http://...") left out; .m3u8 is UTF-8 and .m3u
// UTF-8 when its bytes are valid UTF-8, Latin-1 otherwise. XSPF: the first <location> of
// every <track> of the <trackList>. A file over 16 MiB and malformed XML are refused.
PlaylistEntries readPlaylist(const QString& path);

// The most songs a queue holds; what a listener names beyond them is left out.
constexpr qsizetype maxQueueSongs = 100000;

struct QueueSources {
    QStringList paths;    // what to queue, in order
    QStringList skipped;  // one line per entry left out: "PATH: why"
    bool full = false;    // songs were left out: the queue would have held more than it may
};

// Expands what a listener named, in order: a folder gives its MIDI files
// (midiFilesInFolder), a playlist its entries (a folder among them expands as a folder; a
// playlist among them is left out, playlists do not nest), anything else is queued as it
// is, even a file that does not exist or is no MIDI file: the player says why it cannot play
// it once it gets there. A playlist that cannot be read is left out with its error.
//
// Each file comes once, where it is first named, and a folder named again is not listed
// again; files in known (absolute, cleaned) are not taken either. At most limit songs are
// taken. With found, each song goes to found as soon as it is known instead of into paths,
// and expanding ends early when found returns false (the listener has moved on).
QueueSources expandSources(const QStringList& paths, qsizetype limit = maxQueueSongs,
                           const QStringList& known = {}, const std::function<bool(const QString&)>& found = {});

// One line for count entries left out, the first of them first ("PATH: why"): that line
// itself with " (skipped)" when it is the only one, else "1,234 entries skipped; first: ...".
QString skippedLine(qsizetype count, const QString& first);

// The local path an absolute `file:` URI names (file:///a/b.mid, file://localhost/a.mid),
// cleaned. Empty for any other URI: another scheme, another host, a relative file URI
// (file:a.mid), one with a query or fragment, and one that decodes to a NUL character.
QString localPathOfUri(const QString& uri);
