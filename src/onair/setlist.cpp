#include "onair/setlist.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "onair/event_json.h"
#include "text/utf.h"

namespace vantrel::onair {
namespace {

// An event placed on the recording's time line.
struct Entry {
  const OnAirEvent* event;
  double offset;  // seconds from the start, never negative, never below the entry before
};

double audibleAt(const OnAirEvent& e) { return e.audibleAt > 0 ? e.audibleAt : e.confirmedAt; }

std::vector<Entry> timeline(const std::vector<OnAirEvent>& events, const SetListOptions& options) {
  std::vector<Entry> out;
  if (events.empty()) return out;
  const double origin = options.start ? *options.start : audibleAt(events.front());
  for (const OnAirEvent& e : events) {
    double offset = audibleAt(e) - origin;
    if (!std::isfinite(offset)) offset = 0;
    if (options.start && offset <= 0) {
      // On air when the recording began: this one covers 0:00, the ones before had ended.
      out.clear();
      offset = 0;
    }
    if (!out.empty()) offset = std::max(offset, out.back().offset);
    out.push_back({&e, std::max(offset, 0.0)});
  }
  return out;
}

// Valid UTF-8 on one line: control characters (line breaks, tabs) become spaces.
std::string oneLine(std::string_view text) {
  std::string out = text::sanitizeUtf8(text);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  return out;
}

std::string label(const OnAirEvent& e) {
  std::string title = oneLine(e.track.title);
  std::string artist = oneLine(e.track.artist);
  return artist.empty() ? title : artist + " - " + title;
}

int64_t wholeSeconds(double seconds) {
  return seconds < 9e15 ? static_cast<int64_t>(std::floor(seconds)) : 0;
}

// M:SS below an hour, H:MM:SS from an hour on (YouTube's chapter form).
std::string clock(double seconds, bool alwaysHours = false) {
  int64_t s = wholeSeconds(seconds);
  char buffer[48];
  if (s >= 3600 || alwaysHours) {
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                  static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
  } else {
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld", static_cast<long long>(s / 60),
                  static_cast<long long>(s % 60));
  }
  return buffer;
}

// A CUE value in double quotes; the format has no escape, so a double quote becomes a single.
std::string cueQuoted(std::string_view text) {
  std::string out = oneLine(text);
  for (char& c : out) {
    if (c == '"') c = '\'';
  }
  return "\"" + out + "\"";
}

std::string cueFileType(std::string_view file) {
  std::size_t dot = file.rfind('.');
  std::string ext;
  if (dot != std::string_view::npos) {
    for (char c : file.substr(dot + 1)) ext += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  }
  if (ext == "mp3") return "MP3";
  if (ext == "aif" || ext == "aiff") return "AIFF";
  return "WAVE";
}

// A CSV cell by RFC 4180, guarded against formula injection as OWASP advises.
std::string csvCell(std::string_view raw) {
  std::string text = text::sanitizeUtf8(raw);
  if (!text.empty() && std::string_view("=+-@\t\r").find(text[0]) != std::string_view::npos) {
    text.insert(text.begin(), '\'');
  }
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string number(double v) {
  if (!std::isfinite(v) || v == 0) return "";
  char buffer[32];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
  return ec == std::errc() ? std::string(buffer, end) : std::string();
}

// ISO 8601 in local time with its offset from UTC: 2026-12-17T21:05:00+01:00.
std::string isoLocal(double at) {
  if (!std::isfinite(at) || std::fabs(at) > 1e15) return "";
  std::time_t t = static_cast<std::time_t>(std::floor(at));
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return "";
  char buffer[64];
  std::size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S%z", &tm);
  if (n < 5) return "";
  std::string out(buffer, n);
  out.insert(out.size() - 2, ":");  // +0100 -> +01:00
  return out;
}

}  // namespace

std::optional<SetListFormat> setListFormat(std::string_view name) {
  if (name == "chapters") return SetListFormat::Chapters;
  if (name == "cue") return SetListFormat::Cue;
  if (name == "csv") return SetListFormat::Csv;
  if (name == "m3u") return SetListFormat::M3u;
  return std::nullopt;
}

std::string chapters(const std::vector<OnAirEvent>& events, const SetListOptions& options) {
  std::vector<Entry> entries = timeline(events, options);
  if (entries.empty()) return "";
  struct Chapter {
    double at;
    std::string label;
  };
  std::vector<Chapter> list;
  // YouTube's first chapter is at 0:00 and none is shorter than 10 s.
  constexpr double kShortest = 10;
  if (entries.front().offset >= kShortest) list.push_back({0, "Intro"});
  for (const Entry& entry : entries) {
    if (!list.empty() && entry.offset - list.back().at < kShortest) {
      list.back().label = label(*entry.event);
    } else {
      list.push_back({list.empty() ? 0 : entry.offset, label(*entry.event)});
    }
  }
  std::string out;
  for (const Chapter& c : list) out += clock(c.at) + " " + c.label + "\n";
  return out;
}

std::string cueSheet(const std::vector<OnAirEvent>& events, const SetListOptions& options) {
  std::vector<Entry> entries = timeline(events, options);
  if (entries.empty()) return "";
  std::string out = "REM COMMENT \"Vantrel set list\"\n";
  out += "FILE " + cueQuoted(options.audioFile) + " " + cueFileType(options.audioFile) + "\n";
  int number = 0;
  for (const Entry& entry : entries) {
    const OnAirEvent& e = *entry.event;
    const int64_t frames = static_cast<int64_t>(std::llround(std::min(entry.offset, 9e12) * 75));
    char line[96];
    std::snprintf(line, sizeof line, "  TRACK %02d AUDIO\n", ++number);
    out += line;
    out += "    TITLE " + cueQuoted(e.track.title) + "\n";
    out += "    PERFORMER " + cueQuoted(e.track.artist) + "\n";
    if (e.estimated) out += "    REM ESTIMATED\n";
    std::snprintf(line, sizeof line, "    INDEX 01 %02lld:%02lld:%02lld\n",
                  static_cast<long long>(frames / 75 / 60),
                  static_cast<long long>(frames / 75 % 60), static_cast<long long>(frames % 75));
    out += line;
  }
  return out;
}

std::string csv(const std::vector<OnAirEvent>& events, const SetListOptions& options) {
  std::string out = "Time,Audible at,Artist,Title,Album,BPM,Key,Deck,File,Estimated\r\n";
  for (const Entry& entry : timeline(events, options)) {
    const OnAirEvent& e = *entry.event;
    out += clock(entry.offset, true) + "," + isoLocal(audibleAt(e)) + "," +
           csvCell(e.track.artist) + "," + csvCell(e.track.title) + "," + csvCell(e.track.album) +
           "," + number(e.track.bpm) + "," + csvCell(e.track.key) + "," +
           std::string(deckSide(e.deck)) + "," + csvCell(e.track.file) + "," +
           (e.estimated ? "yes" : "no") + "\r\n";
  }
  return out;
}

std::string m3u(const std::vector<OnAirEvent>& events, const SetListOptions& options) {
  std::vector<Entry> entries = timeline(events, options);
  std::string out = "#EXTM3U\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const OnAirEvent& e = *entries[i].event;
    const std::string& file = e.track.file;
    // The path goes in as it is (a changed path would name another file), so one that cannot
    // stand on a line of its own is left out.
    if (file.empty() || file.find_first_of("\r\n") != std::string::npos) {
      out += "# " + label(e) + " (no file)\n";
      continue;
    }
    if (e.estimated) out += "# estimated\n";
    int64_t seconds = -1;
    if (i + 1 < entries.size()) {
      seconds = static_cast<int64_t>(
          std::llround(std::min(entries[i + 1].offset - entries[i].offset, 9e15)));
    }
    out += "#EXTINF:" + std::to_string(seconds) + "," + label(e) + "\n" + file + "\n";
  }
  return out;
}

std::string setList(SetListFormat format, const std::vector<OnAirEvent>& events,
                    const SetListOptions& options) {
  switch (format) {
    case SetListFormat::Chapters:
      return chapters(events, options);
    case SetListFormat::Cue:
      return cueSheet(events, options);
    case SetListFormat::Csv:
      return csv(events, options);
    case SetListFormat::M3u:
      return m3u(events, options);
  }
  return "";
}

std::optional<double> startNear(std::string_view hhmm, double near) {
  std::size_t colon = hhmm.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon > 2 || hhmm.size() != colon + 3) {
    return std::nullopt;
  }
  int hours = 0;
  int minutes = 0;
  for (char c : hhmm.substr(0, colon)) {
    if (c < '0' || c > '9') return std::nullopt;
    hours = hours * 10 + (c - '0');
  }
  for (char c : hhmm.substr(colon + 1)) {
    if (c < '0' || c > '9') return std::nullopt;
    minutes = minutes * 10 + (c - '0');
  }
  if (hours > 23 || minutes > 59 || !std::isfinite(near) || std::fabs(near) > 1e15) {
    return std::nullopt;
  }
  std::time_t t = static_cast<std::time_t>(std::floor(near));
  std::tm day{};
  if (!localtime_r(&t, &day)) return std::nullopt;
  std::optional<double> best;
  // The day before, the same day and the day after; mktime settles the day and the DST change.
  for (int shift : {-1, 0, 1}) {
    std::tm tm = day;
    tm.tm_mday += shift;
    tm.tm_hour = hours;
    tm.tm_min = minutes;
    tm.tm_sec = 0;
    tm.tm_isdst = -1;
    std::time_t candidate = std::mktime(&tm);
    if (candidate == static_cast<std::time_t>(-1)) continue;
    double at = static_cast<double>(candidate);
    if (!best || std::fabs(at - near) < std::fabs(*best - near)) best = at;
  }
  return best;
}

}  // namespace vantrel::onair
