#pragma once

// The library browser's state, without drawing: the crate list ("All..." on top), the search
// field (text, caret, selection) and the track list it filters, the list's order and selected
// row, and which of the search field and the track list has the focus.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "library.h"

namespace decksim {

inline constexpr std::string_view kAllCrate = "All...";

// Code points to UTF-8.
std::string toUtf8(std::u32string_view text);

class Browser {
 public:
  enum class Focus { Tracks, Search };

  explicit Browser(Library library);

  const Library& library() const { return library_; }

  // ---- crates: 0 is "All...", k > 0 is library().crates[k - 1]
  std::size_t crateCount() const { return library_.crates.size() + 1; }
  std::size_t crate() const { return crate_; }
  std::string crateName(std::size_t index) const;
  bool selectCrate(std::size_t index);
  bool selectCrate(std::string_view name);
  void crateUp();  // stays at "All..."
  void crateDown();

  // ---- the search field
  Focus focus() const { return focus_; }
  void focusSearch() { focus_ = Focus::Search; }
  // Tab: the track list takes the focus with its first row selected.
  void focusTracks();
  const std::u32string& searchText() const { return search_; }
  std::string searchUtf8() const;
  std::size_t caret() const { return caret_; }
  // The selected part of the search text, [begin, end) in characters; empty when begin == end.
  std::size_t selectionBegin() const { return std::min(anchor_, caret_); }
  std::size_t selectionEnd() const { return std::max(anchor_, caret_); }
  void selectAllSearch();
  // One typed character replaces the selection, else goes in at the caret. UTF-16 surrogate
  // halves are paired up; a half without its partner is dropped. Control characters are
  // ignored.
  void type(char32_t character);
  void backspace();      // the selection, else the character before the caret
  void deleteForward();  // the selection, else the character after the caret
  void caretLeft();
  void caretRight();
  void caretHome();
  void caretEnd();
  // Replaces the whole text (caret at the end, nothing selected).
  void setSearch(std::string_view utf8);

  // ---- the track list
  // Visible tracks, as indexes into library().tracks, in the list's order.
  const std::vector<uint32_t>& rows() const { return rows_; }
  // The selected row, -1 when none.
  long selectedRow() const { return selected_; }
  const LibraryTrack* selectedTrack() const;
  void down();  // the next row; stays on the last
  void up();    // the previous row; stays on the first

  // ---- order: "library" (asset id / file order, the start), "title", "artist", "bpm",
  // "ids A,B,..." (those asset ids first, in that order, then the rest in library order).
  bool setOrder(std::string_view order);
  const std::string& order() const { return orderName_; }

  // Words of the search text as the filter uses them (folded, split at white space).
  static std::vector<std::string> searchWords(std::string_view utf8);
  // Indexes of the tracks (from `candidates`) holding every word in one of their fields.
  static void filter(const std::vector<LibraryTrack>& tracks,
                     const std::vector<uint32_t>& candidates, const std::vector<std::string>& words,
                     std::vector<uint32_t>& out);

 private:
  void refilter();
  void eraseSelection();
  void insert(char32_t c);

  Library library_;
  std::size_t crate_ = 0;
  std::vector<std::vector<uint32_t>> crateOrder_;  // per crate, its tracks in the list order
  std::vector<uint32_t> order_;                    // every track in the list order
  std::string orderName_ = "library";
  Focus focus_ = Focus::Tracks;
  std::u32string search_;
  std::size_t caret_ = 0;
  std::size_t anchor_ = 0;
  char16_t pendingLead_ = 0;  // a high surrogate waiting for its low half
  std::vector<std::string> words_;
  std::vector<uint32_t> rows_;
  long selected_ = -1;
};

}  // namespace decksim
