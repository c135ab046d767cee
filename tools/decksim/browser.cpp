#include "browser.h"

#include <string.h>  // memmem

#include <algorithm>
#include <charconv>
#include <numeric>
#include <unordered_map>

#include "fold.h"

namespace decksim {

std::string toUtf8(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

namespace {

// UTF-8 to code points; a byte that does not decode is skipped.
std::u32string fromUtf8(std::string_view s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const int extra = c < 0x80           ? 0
                      : (c >> 5) == 0x6  ? 1
                      : (c >> 4) == 0xE  ? 2
                      : (c >> 3) == 0x1E ? 3
                                         : -1;
    if (extra < 0 || s.size() - i <= static_cast<std::size_t>(extra)) {
      ++i;
      continue;
    }
    char32_t cp = extra == 0 ? c : c & (0x3F >> extra);
    bool ok = true;
    for (int k = 1; k <= extra; ++k) {
      const auto d = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
      ok = ok && (d & 0xC0) == 0x80;
      cp = (cp << 6) | (d & 0x3F);
    }
    if (!ok || (cp >= 0xD800 && cp < 0xE000) || cp > 0x10FFFF) {
      ++i;
      continue;
    }
    out += cp;
    i += static_cast<std::size_t>(extra) + 1;
  }
  return out;
}

bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

Browser::Browser(Library library) : library_(std::move(library)) {
  order_.resize(library_.tracks.size());
  std::iota(order_.begin(), order_.end(), 0u);
  setOrder("library");
}

std::string Browser::crateName(std::size_t index) const {
  if (index == 0) return std::string(kAllCrate);
  return index <= library_.crates.size() ? library_.crates[index - 1].name : std::string();
}

bool Browser::selectCrate(std::size_t index) {
  if (index >= crateCount()) return false;
  crate_ = index;
  refilter();
  return true;
}

bool Browser::selectCrate(std::string_view name) {
  for (std::size_t k = 0; k < crateCount(); ++k) {
    if (crateName(k) == name) return selectCrate(k);
  }
  return false;
}

void Browser::crateUp() {
  if (crate_ > 0) selectCrate(crate_ - 1);
}

void Browser::crateDown() {
  if (crate_ + 1 < crateCount()) selectCrate(crate_ + 1);
}

void Browser::focusTracks() {
  focus_ = Focus::Tracks;
  selected_ = rows_.empty() ? -1 : 0;
}

std::string Browser::searchUtf8() const { return toUtf8(search_); }

void Browser::selectAllSearch() {
  anchor_ = 0;
  caret_ = search_.size();
}

void Browser::eraseSelection() {
  const std::size_t b = selectionBegin(), e = selectionEnd();
  search_.erase(b, e - b);
  caret_ = anchor_ = b;
}

void Browser::insert(char32_t c) {
  eraseSelection();
  search_.insert(search_.begin() + static_cast<long>(caret_), c);
  anchor_ = ++caret_;
}

void Browser::type(char32_t c) {
  if (c >= 0xD800 && c < 0xDC00) {  // a lead surrogate: wait for its trail
    pendingLead_ = static_cast<char16_t>(c);
    return;
  }
  if (c >= 0xDC00 && c < 0xE000) {
    const char16_t lead = pendingLead_;
    pendingLead_ = 0;
    if (lead == 0) return;  // a trail without its lead
    c = 0x10000 + ((static_cast<char32_t>(lead) - 0xD800) << 10) + (c - 0xDC00);
  } else {
    pendingLead_ = 0;
  }
  if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || c > 0x10FFFF) return;
  insert(c);
  refilter();
}

void Browser::backspace() {
  pendingLead_ = 0;
  if (selectionBegin() == selectionEnd()) {
    if (caret_ == 0) return;
    anchor_ = caret_ - 1;
  }
  eraseSelection();
  refilter();
}

void Browser::deleteForward() {
  pendingLead_ = 0;
  if (selectionBegin() == selectionEnd()) {
    if (caret_ >= search_.size()) return;
    anchor_ = caret_ + 1;
  }
  eraseSelection();
  refilter();
}

void Browser::caretLeft() {
  caret_ = selectionBegin() != selectionEnd() ? selectionBegin() : caret_ > 0 ? caret_ - 1 : 0;
  anchor_ = caret_;
}

void Browser::caretRight() {
  caret_ =
      selectionBegin() != selectionEnd() ? selectionEnd() : std::min(caret_ + 1, search_.size());
  anchor_ = caret_;
}

void Browser::caretHome() { caret_ = anchor_ = 0; }
void Browser::caretEnd() { caret_ = anchor_ = search_.size(); }

void Browser::setSearch(std::string_view utf8) {
  pendingLead_ = 0;
  search_.clear();
  for (char32_t c : fromUtf8(utf8)) {
    if (c >= 0x20 && c != 0x7F && !(c >= 0x80 && c < 0xA0)) search_ += c;
  }
  caret_ = anchor_ = search_.size();
  refilter();
}

const LibraryTrack* Browser::selectedTrack() const {
  if (selected_ < 0 || static_cast<std::size_t>(selected_) >= rows_.size()) return nullptr;
  return &library_.tracks[rows_[static_cast<std::size_t>(selected_)]];
}

void Browser::down() {
  if (rows_.empty()) return;
  if (selected_ < 0) {
    selected_ = 0;
  } else if (static_cast<std::size_t>(selected_) + 1 < rows_.size()) {
    ++selected_;
  }
}

void Browser::up() {
  if (rows_.empty()) return;
  if (selected_ < 0) {
    selected_ = 0;
  } else if (selected_ > 0) {
    --selected_;
  }
}

bool Browser::setOrder(std::string_view name) {
  const auto& t = library_.tracks;
  std::vector<uint32_t> order(t.size());
  std::iota(order.begin(), order.end(), 0u);
  auto byId = [&t](uint32_t a, uint32_t b) { return t[a].id < t[b].id; };
  std::string canonical(name);
  if (name == "library") {
    std::stable_sort(order.begin(), order.end(), byId);
  } else if (name == "title" || name == "artist") {
    // Folded fields: title is the first, artist the second of `folded`.
    auto field = [&t](uint32_t i, int which) {
      std::string_view f = t[i].folded;
      for (int k = 0; k < which; ++k)
        f.remove_prefix(std::min(f.size(), f.find(kFieldSeparator) + 1));
      return f.substr(0, f.find(kFieldSeparator));
    };
    const int first = name == "title" ? 0 : 1;
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
      const auto fa = field(a, first), fb = field(b, first);
      if (fa != fb) return fa < fb;
      const auto sa = field(a, 1 - first), sb = field(b, 1 - first);
      if (sa != sb) return sa < sb;
      return t[a].id < t[b].id;
    });
  } else if (name == "bpm") {
    std::stable_sort(order.begin(), order.end(), [&t](uint32_t a, uint32_t b) {
      return t[a].bpm != t[b].bpm ? t[a].bpm < t[b].bpm : t[a].id < t[b].id;
    });
  } else if (name.starts_with("ids ")) {
    std::unordered_map<int64_t, std::size_t> rank;
    std::string_view list = name.substr(4);
    while (!list.empty()) {
      const auto comma = list.find(',');
      std::string_view item = list.substr(0, comma);
      while (!item.empty() && isSpace(static_cast<unsigned char>(item.front())))
        item.remove_prefix(1);
      while (!item.empty() && isSpace(static_cast<unsigned char>(item.back())))
        item.remove_suffix(1);
      int64_t id = 0;
      const auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), id);
      if (ec != std::errc() || end != item.data() + item.size()) return false;
      rank.emplace(id, rank.size());
      list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    }
    if (rank.empty()) return false;
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
      const auto ra = rank.find(t[a].id), rb = rank.find(t[b].id);
      const std::size_t ka = ra == rank.end() ? rank.size() : ra->second;
      const std::size_t kb = rb == rank.end() ? rank.size() : rb->second;
      return ka != kb ? ka < kb : t[a].id < t[b].id;
    });
  } else {
    return false;
  }
  order_ = std::move(order);
  orderName_ = canonical;
  // Each crate lists its tracks in the same order.
  std::vector<uint32_t> position(t.size());
  for (std::size_t k = 0; k < order_.size(); ++k) position[order_[k]] = static_cast<uint32_t>(k);
  crateOrder_.assign(1, {});
  for (const Crate& c : library_.crates) {
    std::vector<uint32_t> members;
    for (std::size_t i : c.tracks) members.push_back(static_cast<uint32_t>(i));
    std::sort(members.begin(), members.end());
    members.erase(std::unique(members.begin(), members.end()), members.end());
    std::sort(members.begin(), members.end(),
              [&position](uint32_t a, uint32_t b) { return position[a] < position[b]; });
    crateOrder_.push_back(std::move(members));
  }
  refilter();
  return true;
}

std::vector<std::string> Browser::searchWords(std::string_view utf8) {
  std::vector<std::string> words;
  const std::string folded = foldForSearch(utf8);
  std::size_t i = 0;
  while (i < folded.size()) {
    while (i < folded.size() && isSpace(static_cast<unsigned char>(folded[i]))) ++i;
    std::size_t j = i;
    while (j < folded.size() && !isSpace(static_cast<unsigned char>(folded[j]))) ++j;
    if (j > i) words.push_back(folded.substr(i, j - i));
    i = j;
  }
  // The longest word first: it rules out the most tracks soonest.
  std::stable_sort(words.begin(), words.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return words;
}

void Browser::filter(const std::vector<LibraryTrack>& tracks,
                     const std::vector<uint32_t>& candidates, const std::vector<std::string>& words,
                     std::vector<uint32_t>& out) {
  out.clear();
  if (words.empty()) {
    out = candidates;
    return;
  }
  for (uint32_t i : candidates) {
    const std::string& hay = tracks[i].folded;
    bool all = true;
    for (const std::string& w : words) {
      if (!memmem(hay.data(), hay.size(), w.data(), w.size())) {
        all = false;
        break;
      }
    }
    if (all) out.push_back(i);
  }
}

void Browser::refilter() {
  std::vector<std::string> words = searchWords(searchUtf8());
  const std::vector<uint32_t>& candidates = crate_ == 0 ? order_ : crateOrder_[crate_];
  filter(library_.tracks, candidates, words, rows_);
  words_ = std::move(words);
  selected_ = -1;
}

}  // namespace decksim
