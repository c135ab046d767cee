#pragma once

// The database V2 tags the library reader knows: the four letters before each field. The
// page's column form keeps them as its column names.

namespace vantrel::serato::tags {

inline constexpr char kTrack[] = "otrk";  // one track, its fields inside
inline constexpr char kTitle[] = "tsng";  // texts (UTF-16BE)
inline constexpr char kArtist[] = "tart";
inline constexpr char kGenre[] = "tgen";
inline constexpr char kBpm[] = "tbpm";
inline constexpr char kKey[] = "tkey";
inline constexpr char kYear[] = "ttyr";
inline constexpr char kAddedText[] = "tadd";
inline constexpr char kFile[] = "pfil";  // the file's path
inline constexpr char kLength[] = "tlen";
inline constexpr char kPlayCount[] = "utpc";  // big-endian integers
inline constexpr char kAdded[] = "uadd";
inline constexpr char kMissing[] = "bmis";  // one-byte flags
inline constexpr char kPlayed[] = "bply";

}  // namespace vantrel::serato::tags
