#include "bridge/bridge.h"

#include <cmath>
#include <condition_variable>
#include <deque>
#include <iostream>
#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "bridge/endpoint.h"
#include "bridge/page_calls.h"
#include "serato/query.h"
#include "text/json.h"

namespace vantrel {
namespace {

// The library files a read found, in order.
std::vector<std::filesystem::path> libraryFiles(const std::optional<LibraryStamp>& stamp) {
  std::vector<std::filesystem::path> files;
  if (stamp) {
    for (const auto& file : stamp->files) files.push_back(file.first);
  }
  return files;
}

using nlohmann::json;

// Message values: a key whose value has another type counts as missing.
const json* member(const json& body, const char* key) {
  auto it = body.find(key);
  return it == body.end() ? nullptr : &*it;
}

std::string textOr(const json& body, const char* key, std::string fallback) {
  const json* v = member(body, key);
  return v && v->is_string() ? v->get<std::string>() : std::move(fallback);
}

double numberOr(const json& body, const char* key, double fallback) {
  const json* v = member(body, key);
  return v && v->is_number() ? v->get<double>() : fallback;
}

// Integers only: a fractional number, or one outside the 64-bit range, gives the default.
int64_t integerOr(const json& body, const char* key, int64_t fallback) {
  const json* v = member(body, key);
  if (!v) return fallback;
  if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<int64_t>();
  if (v->is_number_unsigned()) {
    auto u = v->get<uint64_t>();
    return u <= static_cast<uint64_t>(INT64_MAX) ? static_cast<int64_t>(u) : fallback;
  }
  if (v->is_number_float()) {
    double d = v->get<double>();
    // 2^63 itself is out of range; every double below it converts exactly.
    if (std::isfinite(d) && d == std::trunc(d) && d >= -9223372036854775808.0 &&
        d < 9223372036854775808.0) {
      return static_cast<int64_t>(d);
    }
  }
  return fallback;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The UTF-16 unit of a "\uXXXX" escape starting at `at`, or -1.
int32_t escapedUnit(std::string_view text, size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  int32_t unit = 0;
  for (size_t i = at + 2; i < at + 6; ++i) {
    const int v = hexValue(text[i]);
    if (v < 0) return -1;
    unit = unit * 16 + v;
  }
  return unit;
}

// WebKit writes a page string holding a lone surrogate as JSON with that surrogate escaped
// ("\ud800"), which strict JSON readers refuse. Such an escape becomes U+FFFD, as the page's
// own text decoding would make it, so the message is read rather than dropped. Escapes are
// followed from the start, so an escaped backslash before "ud800" is left alone.
std::string withoutLoneSurrogates(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out += text[i++];
      continue;
    }
    const int32_t unit = escapedUnit(text, i);
    if (unit < 0xD800 || unit > 0xDFFF) {
      out.append(text.substr(i, 2));  // any other escape, copied whole with its next character
      i += 2;
      continue;
    }
    const int32_t next = unit <= 0xDBFF ? escapedUnit(text, i + 6) : -1;
    if (next >= 0xDC00 && next <= 0xDFFF) {
      out.append(text.substr(i, 12));  // a proper pair
      i += 12;
    } else {
      out += "\\ufffd";
      i += 6;
    }
  }
  return out;
}

bool boolOr(const json& body, const char* key, bool fallback) {
  const json* v = member(body, key);
  return v && v->is_boolean() ? v->get<bool>() : fallback;
}

}  // namespace

std::shared_ptr<Bridge> Bridge::make(BridgePorts ports) {
  auto bridge = std::shared_ptr<Bridge>(new Bridge(std::move(ports)));
  // Page calls go the bridge's way, behind the ones already queued.
  bridge->onAir_ = OnAirFeed::make(
      bridge->main_, bridge->tasks_,
      [weak = std::weak_ptr<Bridge>(bridge)](std::string script) {
        if (auto self = weak.lock()) self->runScript(std::move(script));
      },
      clock().now());
  return bridge;
}

Bridge::Bridge(BridgePorts ports)
    : serato{SeratoFiles::forCurrentUser().base, std::move(ports.libraryFolders)},
      main_(ports.main),
      tasks_(ports.tasks),
      workspace_(ports.workspace),
      screen_(ports.screen),
      discovery_(ports.discovery),
      load_(ports.load),
      stop_(std::move(ports.stop)),
      sql_(std::make_shared<SqlLane>()) {}

void Bridge::handleMessageText(std::string_view text) {
  const std::string readable = withoutLoneSurrogates(text);
  json body = json::parse(readable.begin(), readable.end(), nullptr, /*allow_exceptions=*/false);
  if (body.is_discarded()) return;
  handleMessage(body);
}

void Bridge::handleMessage(const json& body) {
  if (!body.is_object()) return;
  const json* typeValue = member(body, "type");
  if (!typeValue || !typeValue->is_string()) return;
  const auto& type = typeValue->get_ref<const std::string&>();

  if (type == "ready") {
    ready(numberOr(body, "mtime", 0));
  } else if (type == "libraryLater") {
    libraryLater(numberOr(body, "mtime", -1));
  } else if (type == "library") {
    libraryRequest(-1);
  } else if (type == "size") {
    applySize(textOr(body, "mode", "slim"));
  } else if (type == "live") {
    setLiveDeck(textOr(body, "deck", "L"));
  } else if (type == "sql") {
    sqlRequest(integerOr(body, "id", 0), textOr(body, "file", ""), textOr(body, "q", ""),
               integerOr(body, "limit", 200));
  } else if (type == "load") {
    handleLoad(textOr(body, "title", ""), textOr(body, "artist", ""), textOr(body, "side", "R"),
               boolOr(body, "clean", false));
  } else if (type == "onAirSettings") {
    FeedSettings wanted;
    wanted.enabled = boolOr(body, "enabled", false);
    wanted.port = integerOr(body, "port", -1);
    wanted.localNetwork = boolOr(body, "localNetwork", false);
    wanted.hold = numberOr(body, "hold", -1);
    wanted.blendLimit = numberOr(body, "blendLimit", -1);
    wanted.folder = textOr(body, "folder", "");
    wanted.textTemplate = textOr(body, "template", "");
    onAir_->change(wanted);
  } else if (type == "onAirExport") {
    onAir_->exportSet(textOr(body, "format", ""));
  } else if (type == "carriedOver") {
    carriedOver();
  } else if (type == "endpoint") {
    // Without a text "url" nothing is known to keep or to answer about.
    if (const json* url = member(body, "url"); url && url->is_string()) {
      setEndpoint(url->get<std::string>());
    }
  }
}

void Bridge::setEndpoint(const std::string& url) {
  if (!settings_ || (!url.empty() && !endpointOrigin(url))) {
    runScript(page::endpoint(url, false));
    return;
  }
  settings_->setSimilarityEndpoint(url, [weak = weak_from_this(), url](bool applied) {
    if (auto self = weak.lock()) self->runScript(page::endpoint(url, applied));
  });
}

void Bridge::ready(double mtime) {
  carryOver();
  libraryRequest(mtime);
  runScript(std::string(simPatchScript()));
  // A fresh page knows nothing: re-send the info line, the decks and the now-playing track, and
  // rebuild the diagnostics. (A reload keeps the bridge, so without this the decks would stay
  // empty on the page until they changed.)
  lastPlayed.clear();
  lastInfo.clear();
  lastDecks.clear();
  dbTick = 0;
  onAir_->pageReady();
  startPassIfIdle();
}

void Bridge::carryOver() {
  if (!carry_ || stopping()) return;
  switch (carryState_) {
    case Carry::Idle:
      break;
    case Carry::Waiting:  // the page started again before it confirmed
      runScript(page::carryOver(*carryValues_));
      return;
    case Carry::Reading:
    case Carry::Done:
      return;
  }
  carryState_ = Carry::Reading;
  tasks_.async(QoS::Utility, [self = shared_from_this(), carry = carry_] {
    auto values = carry->values();
    self->main_.post(
        [self, values = std::move(values)]() mutable { self->carryRead(std::move(values)); });
  });
}

void Bridge::carryRead(std::optional<PageCarry::Values> values) {
  if (!values || stopping()) {
    carryState_ = Carry::Done;  // unreadable: the next start tries again
  } else if (values->empty()) {
    carryState_ = Carry::Done;
    carry_->carried();
  } else {
    carryState_ = Carry::Waiting;
    carryValues_ = std::make_shared<const PageCarry::Values>(std::move(*values));
    runScript(page::carryOver(*carryValues_));
  }
}

void Bridge::carriedOver() {
  // Only an answer to values sent counts: an unasked one marks nothing.
  if (carryState_ != Carry::Waiting) return;
  carryState_ = Carry::Done;
  carryValues_.reset();
  carry_->carried();
}

void Bridge::runScript(std::string script) {
  main_.post([self = shared_from_this(), script = std::move(script)] {
    if (auto view = self->web.lock()) view->evaluate(script);
  });
}

std::string Bridge::jsonQuote(std::string_view text) { return text::jsonQuote(text); }

void Bridge::setLiveDeck(std::string_view deck) {
  liveDeck = deck == "L" ? 1 : 2;
  onAir_->tapLive(liveDeck, clock().now());
  passWhenDue();
  streak = {{1, 0}, {2, 0}};
  lastPlayed.clear();
}

void Bridge::applySize(const std::string& mode) {
  if (auto p = panel.lock()) p->applySize(mode);
}

void Bridge::handleLoad(const std::string& title, const std::string& artist,
                        const std::string& side, bool clean) {
  double now = clock().now();
  if (now - lastLoadStart < 20.0) {
    std::cout << "[Vantrel LOAD] still loading the last song: tap ignored\n" << std::flush;
    return;
  }
  lastLoadStart = now;
  playAtLoadStart = lastPlay;
  if (!load_) return;
  load_->requestLoad({title, artist, side, clean, playAtLoadStart},
                     [self = shared_from_this()](bool ok, const std::string& message,
                                                 const std::string& usedSide) {
                       self->loaded(ok, message, usedSide);
                     });
}

void Bridge::loaded(bool ok, const std::string& message, const std::string& side) {
  lastLoadStart = kDistantPast;
  runScript(page::loaded(ok, message, side));
}

// One read of the library file into the page call that delivers it. Whoever claims it first
// runs it (the launch's task or the first request, so a request never waits for a read that has
// not started); the other waits for its end.
struct Bridge::LibraryRead {
  std::mutex mutex;
  std::condition_variable done;
  bool claimed = false;
  bool finished = false;
  // The page calls that deliver it (page::libraryCalls); null: no library, or not a whole one.
  std::shared_ptr<const std::vector<std::string>> script;
  std::shared_ptr<const std::vector<std::string>> later;  // its columns for when the page asks
  double mtime = 0;                                       // the document's "mtime"
  std::optional<LibraryStamp> stamp;       // the files as read (unchanged from before to after)
  std::optional<LibraryStamp> incomplete;  // there are files, but not all whole (being rewritten)
  LeftOutFiles unfinished;  // of those, the drives' files cut short (unfinishedDriveFiles)

  bool claim() {
    std::lock_guard lock(mutex);
    return !std::exchange(claimed, true);
  }

  void run(const SeratoFiles& serato, const LeftOutFiles& leftOut, LibraryOutlet* outlet) {
    std::shared_ptr<const std::vector<std::string>> call, rest;
    double time = 0;
    std::optional<LibraryStamp> read, cut;
    LeftOutFiles drives;
    try {
      const auto before = serato.libraryStamp();
      // With an outlet the page's worker reads the library in the binary form; without one, or
      // should the outlet not take it, it goes as page calls of the column form. The document
      // can be tens of megabytes: it is made, and put out or made into calls, here, off the main
      // thread.
      auto doc = outlet ? serato.libraryColumnsBinary(leftOut) : std::nullopt;
      if (doc) {
        const std::string url =
            outlet->offer(std::make_shared<const std::string>(std::move(doc->json)));
        if (!url.empty()) {
          call = std::make_shared<const std::vector<std::string>>(
              std::vector<std::string>{page::libraryAt(url, doc->mtime)});
          rest = std::make_shared<const std::vector<std::string>>();
        }
      }
      if (!call && (!outlet || doc)) doc = serato.libraryColumnsJSON(leftOut);
      if (doc && !call) {
        auto delivery = page::libraryCalls(doc->json, doc->layout);
        call = std::make_shared<const std::vector<std::string>>(std::move(delivery.calls));
        rest = std::make_shared<const std::vector<std::string>>(std::move(delivery.later));
      }
      if (doc) {
        time = doc->mtime;
        read = doc->stamp;
      } else if (before) {
        cut = before;
        // Here, off the main thread: a slow USB drive's file can take seconds to walk.
        drives = serato.unfinishedDriveFiles(*before);
      }
    } catch (...) {
      call.reset();  // out of memory: reported like a missing library
      rest.reset();
    }
    {
      std::lock_guard lock(mutex);
      script = std::move(call);
      later = std::move(rest);
      mtime = time;
      stamp = read;
      incomplete = cut;
      unfinished = std::move(drives);
      finished = true;
    }
    done.notify_all();
  }

  void wait() {
    std::unique_lock lock(mutex);
    done.wait(lock, [this] { return finished; });
  }
};

void Bridge::prefetchLibrary() {
  if (sending || stopping()) return;
  auto read = std::make_shared<LibraryRead>();
  prefetch_ = read;
  tasks_.async(QoS::UserInitiated, [read, serato = serato, leftOut = leftOut_, outlet = outlet_] {
    if (read->claim()) read->run(serato, leftOut, outlet.get());
  });
}

void Bridge::libraryRequest(double known) {
  // Only the page's first "ready" takes the launch's read; anything else reads anew.
  auto early = std::exchange(prefetch_, nullptr);
  if (known < 0) early.reset();
  if (sending || stopping()) return;
  // The page's time is the exact one it was sent (size and nanoseconds in the stamp). A time
  // without a fraction is no proof: a page holding a rounded time (an older cache, perhaps of a
  // half-written file), or a file system that keeps whole seconds; read again then.
  const auto stamp = serato.libraryStamp();
  if (stamp && stamp->exact() && stamp->time() == known) return;
  sending = true;
  runScript(std::string(page::kReadingLibrary));
  tasks_.async(
      QoS::UserInitiated, [self = shared_from_this(), early, leftOut = leftOut_, outlet = outlet_] {
        auto read = early;
        if (read) {
          if (read->claim()) {
            read->run(self->serato, leftOut, outlet.get());
          } else {
            read->wait();
          }
          // Delivered only while the file is still the one read; otherwise it is read again.
          if (!read->script || !read->stamp || self->serato.libraryStamp() != read->stamp) {
            read.reset();
          }
        }
        if (!read) {
          read = std::make_shared<LibraryRead>();
          read->run(self->serato, leftOut, outlet.get());
        }
        self->main_.post([self, read] {
          const auto& script = read->script;
          self->sending = false;
          self->incompleteLibrary_ = read->incomplete;
          self->unfinishedDrives_ = read->unfinished;
          self->incompleteTold_ = false;  // "reading" has replaced whatever the page was told
          if (read->incomplete) return;   // nothing delivered; a later pass reads it again
          self->libraryFiles_ = libraryFiles(read->stamp);
          // Only the document itself is evaluated here directly; the status goes the usual way,
          // behind page calls already queued.
          if (!script) {
            self->runScript(std::string(page::kNoLibrary));
            return;
          }
          if (auto view = self->web.lock()) {
            for (const auto& call : *script) view->evaluate(call);
          }
          // What the page asks for once it has drawn this library (libraryLater).
          self->later_ = {read->mtime, read->later};
        });
      });
}

void Bridge::libraryLater(double mtime) {
  // Only for the library delivered last, and only once.
  if (!later_.calls || mtime != later_.mtime) return;
  const auto calls = std::exchange(later_.calls, nullptr);
  if (auto view = web.lock()) {
    for (const auto& call : *calls) view->evaluate(call);
  }
}

void Bridge::readIncompleteLibraryAgain() {
  if (sending) return;
  if (!incompleteLibrary_) {
    // A drive plugged in or taken out: its tracks join or leave the library. (A file rewritten
    // in place is read when the page asks, as ever.)
    if (libraryFiles_ && libraryFiles(serato.libraryStamp()) != *libraryFiles_) libraryRequest(-1);
    return;
  }
  // Unchanged since the incomplete read: a file cut short for good, not one being rewritten.
  // Said once, so that the page does not wait in silence; the file is read when it changes.
  if (serato.libraryStamp() == incompleteLibrary_) {
    // A drive's file cut short for good (a damaged USB stick) is left out, so that it does not
    // hide the rest of the library; the home's own file keeps the page waiting for it.
    if (!unfinishedDrives_.empty() && unfinishedDrives_ != leftOut_) {
      leftOut_ = unfinishedDrives_;
      incompleteLibrary_.reset();
      libraryRequest(-1);
      return;
    }
    if (!std::exchange(incompleteTold_, true)) runScript(std::string(page::kUnfinishedLibrary));
    return;
  }
  incompleteLibrary_.reset();
  libraryRequest(-1);
}

struct Bridge::SqlLane {
  struct Job {
    int64_t id;
    std::string file, sql;
    int64_t limit;
  };
  std::mutex mutex;
  std::deque<Job> waiting;
  std::size_t running = 0;
};

void Bridge::sqlRequest(int64_t id, std::string file, std::string sql, int64_t limit) {
  bool start = false;
  {
    std::lock_guard lock(sql_->mutex);
    if (sql_->waiting.size() >= kSqlWaiting) {
      // The page waits for its id: a query that cannot even queue is answered at once.
      runScript(page::sqlResult(id, std::nullopt));
      return;
    }
    sql_->waiting.push_back({id, std::move(file), std::move(sql), limit});
    if (sql_->running < kSqlRunning) {
      ++sql_->running;
      start = true;
    }
  }
  if (start) tasks_.async(QoS::UserInitiated, [self = shared_from_this()] { drainSql(self); });
}

void Bridge::drainSql(const std::shared_ptr<Bridge>& self) {
  SqlLane& lane = *self->sql_;
  for (;;) {
    SqlLane::Job job;
    {
      std::lock_guard lock(lane.mutex);
      if (lane.waiting.empty()) {
        --lane.running;
        return;
      }
      job = std::move(lane.waiting.front());
      lane.waiting.pop_front();
    }
    std::optional<std::string> rows;
    try {
      if (!self->stopping()) rows = sqlRows(job.file, job.sql, job.limit);
    } catch (...) {
      rows.reset();  // the page waits for its id: "null" rather than nothing
    }
    self->runScript(page::sqlResult(job.id, rows));
  }
}

std::optional<std::string> Bridge::sqlRows(std::string_view file, std::string_view sql,
                                           int64_t limit, const SeratoDB::QueryLimits& limits) {
  std::string path = SeratoDB::roots()[0].string();
  path.append("/").append(file);
  if (auto found = SeratoDB::query(path, sql, limit, limits)) return SeratoDB::rowsJSON(*found);
  return std::nullopt;
}

}  // namespace vantrel
