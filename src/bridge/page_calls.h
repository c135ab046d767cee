#pragma once

// The page calls: every text the program evaluates in the page, and nothing else. The bridge and
// the on-air feed say what to tell the page; this file says how it is written.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "onair/on_air.h"
#include "platform/feed_settings.h"
#include "platform/page_carry.h"
#include "serato/library.h"
#include "serato/tags.h"

namespace vantrel::page {

inline constexpr std::string_view kReadingLibrary =
    "window.Dravio && window.Dravio.status('READING YOUR SERATO LIBRARY\u2026')";
inline constexpr std::string_view kNoLibrary =
    "window.Dravio && window.Dravio.status('NO LIBRARY FOUND IN MUSIC \u203a _SERATO_')";
// The library file is cut short (empty, or ending inside a record) and has not changed since:
// most likely Serato stopped while writing it, and it writes the file whole when it next runs.
inline constexpr std::string_view kUnfinishedLibrary =
    "window.Dravio && window.Dravio.status('SERATO LIBRARY FILE LOOKS UNFINISHED \u00b7 OPEN "
    "SERATO DJ ONCE TO REWRITE IT')";
// The library goes as a plain call with one literal argument, which WebKit reads as data; any
// other form (a guard with "&&", a trailing statement) is compiled as a script, and that costs
// seconds on a big library. Without window.Dravio the member access throws before anything runs,
// and evaluation errors are ignored, so the guard's meaning holds. The argument is the library
// in columns (serato::decodeLibraryColumns): a third smaller than one object per track, and read
// in half the time; the page takes both forms.
inline constexpr std::string_view kLibraryFromMacOpen = "window.Dravio.libraryFromMac(";
// A big library also sends some of its columns ahead, the same way, each part of about
// kLibraryPartBytes: WebKit reads a few calls of a few megabytes each in far less time than the
// same text as one call (100,000 tracks: about 0.2 s in five calls against 0.35 s in one).
inline constexpr std::string_view kLibraryPartOpen = "window.Dravio.libraryPart(";
inline constexpr std::size_t kLibraryPartBytes = std::size_t{2} << 20;
// Columns the page's first view does without (file names, lengths, flags): a big library sends
// them only once the page has drawn it and asks (message "libraryLater"), so their reading does
// not hold up the view.
inline constexpr std::string_view kLibraryLaterOpen = "window.Dravio.libraryLater(";
// The library's address for the page's worker (libraryAt), called as the other library calls are.
inline constexpr std::string_view kLibraryAtOpen = "window.Dravio.libraryAt(";
inline constexpr std::string_view kLaterTags[] = {serato::tags::kFile, serato::tags::kLength,
                                                  serato::tags::kMissing, serato::tags::kPlayed};

struct LibraryDelivery {
  std::vector<std::string> calls;  // now: libraryPart calls, then libraryFromMac
  std::vector<std::string> later;  // libraryLater calls, when the page asks for them
};

// The page calls that deliver a column-form library document: libraryFromMac alone, or for a
// document of at least two parts, libraryPart calls with the leading columns, each as
// {"mtime","sawPlays","n","cols":{some columns}}, then libraryFromMac with the same head, the
// other columns, what follows them (the songs' grouping) and "later": the tags of kLaterTags
// it has, which go in libraryLater calls of the same form. `layout`: where the encoder wrote
// the document's parts (serato::ColumnLayout); a layout without columns, or one that does not
// fit the document, sends the whole document in one call.
LibraryDelivery libraryCalls(std::string_view doc, const serato::ColumnLayout& layout,
                             std::size_t partBytes = kLibraryPartBytes);
// The library put out for the page's worker (LibraryOutlet): its address, relative to the page,
// and its modification time, as {"url","mtime"}. The worker reads the same document the calls
// above carry, off the page's thread; a newer call stops the reading of an older one.
std::string libraryAt(std::string_view url, double mtime);
std::string macInfo(std::string_view line);
std::string decks(std::string_view title1, std::string_view artist1, std::string_view title2,
                  std::string_view artist2);
std::string nowPlaying(std::string_view title, std::string_view artist, std::string_view side);
// `side` ("L" or "R", the deck used) goes as a third argument, which older pages ignore; none
// when empty.
std::string loaded(bool ok, std::string_view message, std::string_view side = {});
// The answer to the page's "sql" request `id`: the rows as a JSON array, or null when the query
// did not run (refused, failed, stopped at its deadline or over its answer budget).
std::string sqlResult(int64_t id, const std::optional<std::string>& rowsJson);
// The values the page kept under its former address, key -> text, for it to store where it holds
// none yet; it answers "carriedOver". A plain call like the library's, as the values can run to
// megabytes of similarity answers.
std::string carryOver(const PageCarry::Values& values);
inline constexpr std::string_view kCarryOverOpen = "window.Dravio.carryOver(";
// The answer to the page's "endpoint": whether the page's network now reaches `url` (and no
// other web address).
std::string endpoint(std::string_view url, bool applied);

// ---- the on-air feed ----
// Dravio.onAir({"now": event or null, "tonight": [events, oldest first]}).
std::string onAir(const std::optional<onair::OnAirEvent>& now,
                  const std::vector<onair::OnAirEvent>& tonight);
// Dravio.onAirExported(path, error): where the set list went ("" when it did not), or why not.
std::string onAirExported(std::string_view path, std::string_view error);
// Dravio.onAirSettings({settings in force, "owner", "exportFolder", "error"}): the answer to the
// page's "onAirSettings", and what a fresh page is told.
std::string onAirSettings(const FeedSettings& settings, bool owner, std::string_view exportFolder,
                          std::string_view error);
// Dravio.onAirStatus(text): the panel's words for the feed (OnAirFeed::statusText).
std::string onAirStatus(std::string_view text);

}  // namespace vantrel::page
