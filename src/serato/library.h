#pragma once

// The database V2 library file decoded from bytes, without touching the disk.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::serato {

struct LibraryStats {
  std::size_t tracks = 0;
  bool sawPlays = false;
  // The chunks end exactly at the end of the bytes. False when the last chunk is cut off (or
  // fewer than 8 bytes trail): the file was read while it was being written.
  bool complete = true;
};

// Appends the library document {"mtime":..,"sawPlays":..,"tracks":[..]} for the file bytes to
// `out` (compact JSON, UTF-8). Damaged input is read up to the first chunk that does not fit.
LibraryStats decodeLibrary(std::span<const unsigned char> bytes, double mtime, std::string& out);
// One document for several files' bytes (the library of every drive), their tracks in order;
// complete when every file is.
LibraryStats decodeLibrary(std::span<const std::span<const unsigned char>> files, double mtime,
                           std::string& out);

// The same library in columns, which the page reads far faster than one object per track:
// {"mtime":..,"sawPlays":..,"n":N,"cols":{"tsng":[N values],..}}. Value k of every column
// belongs to the k-th track; null where that track has no such field (as the document leaves
// the key out), and a tag no track has is left out. A text column whose values repeat goes as
// {"d":[distinct values],"i":"N indexes into d"}: two characters per index (three past 91 * 91
// values), each a base-91 digit from "#" to "~" without the backslash, spaces for null; the page
// reads that text far faster than as many numbers. The text is plain ASCII: other
// characters are written as \u escapes, which WebKit reads far faster than UTF-8.
// After the columns, "groups":{"i":N song indexes as text (the same digits as a distinct
// column's; spaces for a track with nothing to group),
// "k":[each song's group key],"t":{track index: the file's name, for a track grouped by it as
// it has no title of its own}}: the tracks grouped into songs by the page's own rules
// (songs/song_key.h), songs numbered in the order their first track comes, so the page need not
// work the titles and credits out itself.
//
// `layout`, when given, is filled with where the document's parts lie in `out` (offsets from
// its start), so a caller can send the columns apart without reading the text back.
struct ColumnSpan {
  std::size_t begin = 0;  // the text `"tag":value`
  std::size_t end = 0;
  std::string_view tag;  // the column's database V2 tag ("tsng"), a text that lives on
};
struct ColumnLayout {
  // Where the first column goes: the head {"mtime":..,"sawPlays":..,"n":N,"cols":{ ends here.
  std::size_t columnsBegin = 0;
  // The columns in the document's order, one after another with a comma between.
  std::vector<ColumnSpan> columns;
  // The "}" that closes the columns; the songs' grouping follows it.
  std::size_t columnsEnd = 0;
  // The document's closing "}", its last byte.
  std::size_t close = 0;
};
LibraryStats decodeLibraryColumns(std::span<const unsigned char> bytes, double mtime,
                                  std::string& out, ColumnLayout* layout = nullptr);

// The same library as decodeLibraryColumns, in the binary form (kLibraryBinaryMagic).
LibraryStats encodeLibraryBinary(std::span<const unsigned char> bytes, double mtime,
                                 std::string& out);

// The same column form made as the file's bytes arrive, so the whole file is never held: feed
// the pieces in order (split anywhere) to both parts, then finish. Each track is taken in as
// soon as its chunk is whole; only a chunk split between two pieces is copied. The songs'
// grouping costs about as much as the columns, so it is its own part, which may be fed the
// same bytes on another thread.
class LibrarySongs {
 public:
  // `totalBytes`, when known, is the size of the whole input: a chunk said to run past it ends
  // the walk at once (the input is incomplete) instead of being gathered to the end.
  explicit LibrarySongs(uint64_t totalBytes = UINT64_MAX);
  ~LibrarySongs();
  LibrarySongs(const LibrarySongs&) = delete;
  LibrarySongs& operator=(const LibrarySongs&) = delete;

  // False once the walk has ended on a chunk that cannot fit: further pieces are not needed.
  bool feed(std::span<const unsigned char> piece);
  // The pieces that follow are another file's, of `totalBytes` (the library of another drive):
  // its chunks are framed afresh, its tracks follow the earlier ones. The file before must have
  // ended on a whole chunk for the library to be complete.
  void nextFile(uint64_t totalBytes);

 private:
  friend class LibraryColumns;
  struct State;
  std::unique_ptr<State> state_;
};

// The column form's binary twin, for the page's worker: the same values, read with no JSON
// parse and no per-track work. Little-endian throughout, nothing aligned:
//   "VLB1", u32 n, f64 mtime, u8 sawPlays, u8 column count, then each column:
//   4-byte tag, u8 kind, u8 width (0 for texts), and
//   kind 0 (numbers): n values of `width` bytes: signed integers of 1, 2 or 4 bytes (the
//     type's least value for none), or f64 (NaN for none);
//   kind 1 (texts): u32 count of tracks with none, their u32 indexes, a text blob, n + 1 u32
//     ends (a track with none has an empty span);
//   kind 2 (distinct texts): u32 m, a text blob, m + 1 u32 ends, u8 width, n unsigned indexes
//     of `width` (1, 2 or 4) bytes, each one more than the value's index, 0 for none;
// then the songs: u32 m, a text blob of the keys, m + 1 u32 ends, u8 width, n song indexes as a
// distinct column's; u32 t, t u32 track indexes, a text blob of their names, t + 1 u32 ends.
// A text blob is u32 bytes and the texts' UTF-8 back to back; its ends count UTF-16 units from
// the blob's start (as the page's strings do), so texts are cut out of the one decoded string.
inline constexpr std::string_view kLibraryBinaryMagic = "VLB1";

class LibraryColumns {
 public:
  // As LibrarySongs.
  explicit LibraryColumns(uint64_t totalBytes = UINT64_MAX);
  ~LibraryColumns();
  LibraryColumns(const LibraryColumns&) = delete;
  LibraryColumns& operator=(const LibraryColumns&) = delete;

  bool feed(std::span<const unsigned char> piece);
  void nextFile(uint64_t totalBytes);
  // Appends the document to `out` (see decodeLibraryColumns), `songs` having been fed the same
  // bytes. Bytes left over that make no whole chunk leave the library incomplete, as does a
  // `songs` that saw other tracks.
  LibraryStats finish(const LibrarySongs& songs, double mtime, std::string& out,
                      ColumnLayout* layout = nullptr);
  // In place of finish: the same document in the binary form below, appended to `out`.
  LibraryStats finishBinary(const LibrarySongs& songs, double mtime, std::string& out);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vantrel::serato
