#pragma once

// The substitute Serato's library: the tracks of a home (Serato 5's asset table of
// master.sqlite, else the database V2 file), its crates (Subcrates/*.crate) and the tracks
// its history leaves on the decks. Reading never writes and never throws; what cannot be read
// is left out.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace decksim {

struct LibraryTrack {
  int64_t id = 0;  // the asset id; the 1-based position in database V2 when read from there
  std::string title;
  std::string artist;
  std::string album;
  std::string genre;
  std::string comment;
  std::string key;
  std::string path;  // drive-relative, as crates name tracks
  std::string fileName;
  double bpm = 0;
  double seconds = 0;
  std::string year;
  // Folded (see fold.h) title, artist, album, genre and comment, joined by kFieldSeparator,
  // which no folded query word holds, so a word is found inside one field only.
  std::string folded;
};

inline constexpr char kFieldSeparator = '\x1f';

struct Crate {
  std::string name;  // the file's name without ".crate"; "Parent%%Child" inside another
  std::vector<std::size_t> tracks;  // indexes into Library::tracks, in crate order
  // A smart crate (SmartCrates/NAME.scrate): its tracks are the ones its file lists as its
  // last results; its rules are not evaluated.
  bool smart = false;
};

struct Library {
  std::vector<LibraryTrack> tracks;
  // Crates by name, so a crate comes just before the crates inside it; then smart crates.
  std::vector<Crate> crates;
  std::string source;  // "master.sqlite", "database V2" or "none"
};

// Fills `folded` from the track's text fields.
void foldTrack(LibraryTrack& track);

// The paths of a crate or smart crate file's tracks (otrk/ptrk), in order; empty for bytes that
// are not one.
std::vector<std::string> cratePaths(std::span<const unsigned char> bytes);

// The tracks of a database V2 file's bytes, ids counted from 1 in file order.
std::vector<LibraryTrack> databaseV2Tracks(std::span<const unsigned char> bytes);

// Every track, crate, smart crate and the source read below `home` (Music/_Serato_ and
// Library/Application Support/Serato/Library/master.sqlite). Without master.sqlite, the
// database V2 of every drive with a _Serato_ folder (vantrel::SeratoDB::driveRoots) follows
// the home's, its paths made whole (the drive's root, no leading slash).
Library readLibrary(const std::filesystem::path& home);

// What the home's history leaves on a deck: its newest open history_entry row (end_time -1,
// 0 or empty).
struct OpenLoad {
  int deck = 0;
  int64_t historyId = 0;
  int64_t assetId = 0;
  std::string title;
  std::string artist;
  double seconds = 0;
};
std::vector<OpenLoad> readOpenLoads(const std::filesystem::path& master);

}  // namespace decksim
