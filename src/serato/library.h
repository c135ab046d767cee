#pragma once

// The database V2 library file decoded from bytes, without touching the disk.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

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

}  // namespace vantrel::serato
