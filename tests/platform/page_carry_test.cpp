#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/gtk/page_storage_carry.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using Values = PageCarry::Values;

// UTF-16 little-endian bytes of UTF-8 text, as WebKit stores a value.
std::string utf16le(std::u16string_view units) {
  std::string out;
  for (char16_t u : units) {
    out += char(u & 0xFF);
    out += char(u >> 8);
  }
  return out;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A local storage database as WebKit writes it: its table, each value a blob of UTF-16LE.
class StorageDb {
 public:
  explicit StorageDb(const fs::path& file, bool wal = false) {
    EXPECT_EQ(sqlite3_open(file.c_str(), &db_), SQLITE_OK);
    exec(
        "CREATE TABLE ItemTable (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB NOT NULL ON "
        "CONFLICT FAIL)");
    // Only a checkpoint moves the log into the database; none runs until this closes.
    if (wal) exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0");
  }
  ~StorageDb() { sqlite3_close(db_); }
  void exec(const std::string& sql) {
    ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  }
  // `bytes` as the value's blob; `asText` stores it as a text value instead.
  void put(const std::string& key, const std::string& bytes, bool asText = false) {
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db_, "INSERT INTO ItemTable VALUES (?, ?)", -1, &st, nullptr),
              SQLITE_OK);
    sqlite3_bind_text(st, 1, key.data(), int(key.size()), SQLITE_TRANSIENT);
    if (asText) {
      sqlite3_bind_text(st, 2, bytes.data(), int(bytes.size()), SQLITE_TRANSIENT);
    } else {
      sqlite3_bind_blob(st, 2, bytes.data(), int(bytes.size()), SQLITE_TRANSIENT);
    }
    EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
    sqlite3_finalize(st);
  }

 private:
  sqlite3* db_ = nullptr;
};

class PageStorageCarry : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "vantrel-carry-XXXXXX").string();
    root_ = ::mkdtemp(templ.data());
    data_ = root_ / "vantrel";
    storage_ = data_ / "localstorage";
    fs::create_directories(storage_);
    file_ = storage_ / "file__0.localstorage";
  }
  void TearDown() override { fs::remove_all(root_); }
  std::optional<Values> read(const WebKitStorageCarry::Limits& limits = {}) {
    return WebKitStorageCarry::read(file_, data_, limits);
  }
  // What the data folder holds: the reader leaves no folder of its own behind.
  std::vector<std::string> dataNames() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(data_)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
  fs::path root_, data_, storage_, file_;
};

TEST(Utf16le, DecodesPairsAndRefusesWhatIsNotUtf16) {
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"empty", "", ""},
      {"ascii with a NUL", utf16le(std::u16string_view(u"a\0b", 3)), std::string("a\0b", 3)},
      {"two and three bytes", utf16le(u"Beyonc\u00e9 \u20ac"), "Beyonc\xc3\xa9 \xe2\x82\xac"},
      {"a pair: beyond the BMP", utf16le(u"\U0001F3A7!"), "\xf0\x9f\x8e\xa7!"},
      {"the last code point", utf16le(u"\U0010FFFF"), "\xf4\x8f\xbf\xbf"},
      {"odd length", std::string("a\0b", 3), std::nullopt},
      {"high surrogate at the end", utf16le(u"a") + "\x3c\xd8", std::nullopt},
      {"high surrogate then a letter", std::string("\x3c\xd8\x41\x00", 4), std::nullopt},
      {"low surrogate alone", std::string("\x00\xdc\x41\x00", 4), std::nullopt},
      {"two high surrogates", std::string("\x3c\xd8\x3c\xd8", 4), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto* p = reinterpret_cast<const unsigned char*>(c.bytes.data());
    EXPECT_EQ(utf16leToUtf8({p, c.bytes.size()}), c.want);
  }
}

TEST(CarriedKeys, OnlyThePagesSettingsRequestsAndAnswers) {
  for (const char* key : {"vt.settings", "vt.ai", "vt.requests", "vt.sim.0", "vt.sim.1z141z3"}) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(carriedKey(key));
  }
  for (const char* key : {"vt.libStored", "vt.lib", "vt.sim.", "vt.sim.12345678", "vt.sim.A1",
                          "vt.sim.a-b", "vt.settings ", "VT.SETTINGS", "", "vt.sim.1\n"}) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(carriedKey(key));
  }
}

TEST_F(PageStorageCarry, TakesThePagesKeysDecodedAndLeavesTheRest) {
  {
    StorageDb db(file_);
    db.put("vt.settings", utf16le(u"{\"range\":6,\"size\":\"big\"}"));
    db.put("vt.ai", utf16le(u"{\"url\":\"https://sim.example/x\",\"key\":\"k\"}"));
    db.put("vt.requests", utf16le(u"[{\"text\":\"Beyonc\u00e9 \U0001F3A7 \u4e16\"}]"));
    db.put("vt.sim.abc", utf16le(u"{\"gk\":\"x\"}"));
    db.put("vt.libStored", utf16le(u"1797518410.0309308"));
    db.put("vt.sim.bad", "\x3c\xd8\x41\x00");                  // an unpaired surrogate
    db.put("vt.sim.odd", std::string("{\0}", 3));              // odd length
    db.put("vt.sim.text", "{\"gk\":\"y\"}", /*asText=*/true);  // not as WebKit stores values
  }
  const auto values = read();
  ASSERT_TRUE(values);
  EXPECT_EQ(*values,
            (Values{
                {"vt.settings", "{\"range\":6,\"size\":\"big\"}"},
                {"vt.ai", "{\"url\":\"https://sim.example/x\",\"key\":\"k\"}"},
                {"vt.requests", "[{\"text\":\"Beyonc\xc3\xa9 \xf0\x9f\x8e\xa7 \xe4\xb8\x96\"}]"},
                {"vt.sim.abc", "{\"gk\":\"x\"}"},
            }));
  EXPECT_EQ(dataNames(), std::vector<std::string>{"localstorage"});
}

TEST_F(PageStorageCarry, LimitsKeepTheSettingsBeforeTheAnswers) {
  {
    StorageDb db(file_);
    db.put("vt.sim.a", utf16le(std::u16string(40, u'a')));
    db.put("vt.sim.b", utf16le(std::u16string(40, u'b')));
    db.put("vt.settings", utf16le(std::u16string(30, u's')));
    db.put("vt.requests", utf16le(std::u16string(30, u'r')));
    db.put("vt.ai", utf16le(std::u16string(61, u'k')));  // over the value limit
  }
  WebKitStorageCarry::Limits limits;
  limits.valueBytes = 60;
  limits.totalBytes = 100;
  const auto values = read(limits);
  ASSERT_TRUE(values);
  // 30 + 30 first, then the one answer that still fits.
  EXPECT_EQ(*values, (Values{{"vt.settings", std::string(30, 's')},
                             {"vt.requests", std::string(30, 'r')},
                             {"vt.sim.a", std::string(40, 'a')}}));

  limits.fileBytes = fs::file_size(file_) - 1;
  EXPECT_EQ(read(limits), std::nullopt);
}

TEST_F(PageStorageCarry, ReadsWhatIsStillOnlyInTheLogAndNeverWritesWebKitsFiles) {
  // A database whose newest values are only in its log, as WebKit's is after a crash: copied
  // while the writer still has it open.
  const fs::path live = root_ / "live.db";
  {
    StorageDb db(live, /*wal=*/true);
    db.put("vt.settings", utf16le(u"{\"range\":4}"));
    db.put("vt.requests", utf16le(u"[{\"text\":\"Get Low\"}]"));
    fs::copy_file(live, file_);
    fs::copy_file(fs::path(live.string() + "-wal"), fs::path(file_.string() + "-wal"));
  }
  const std::string dbBytes = slurp(file_), logBytes = slurp(file_.string() + "-wal");
  ASSERT_GT(logBytes.size(), 0u);

  const auto values = read();
  ASSERT_TRUE(values);
  EXPECT_EQ(*values, (Values{{"vt.settings", "{\"range\":4}"},
                             {"vt.requests", "[{\"text\":\"Get Low\"}]"}}));
  // WebKit's files as they were, and no index file made beside them.
  EXPECT_EQ(slurp(file_), dbBytes);
  EXPECT_EQ(slurp(file_.string() + "-wal"), logBytes);
  EXPECT_FALSE(fs::exists(file_.string() + "-shm"));
  EXPECT_EQ(dataNames(), std::vector<std::string>{"localstorage"});

  // A FIFO where the log should be: not read, and not taken as no values either.
  fs::remove(file_.string() + "-wal");
  ASSERT_EQ(::mkfifo((file_.string() + "-wal").c_str(), 0600), 0);
  EXPECT_EQ(read(), std::nullopt);
}

TEST_F(PageStorageCarry, WhatIsNoDatabaseIsRefusedWithoutWaiting) {
  // No file: nothing to carry.
  EXPECT_EQ(read(), Values{});

  struct Case {
    const char* name;
    std::string bytes;
  };
  // A whole database, then cut short at its second page: "half written".
  {
    StorageDb db(root_ / "whole.db");
    for (int i = 0; i < 200; ++i) db.put("vt.sim." + std::to_string(i), utf16le(u"{}"));
    db.put("vt.settings", utf16le(std::u16string(3000, u's')));
  }
  const std::string whole = slurp(root_ / "whole.db");
  const Case cases[] = {
      {"garbage", std::string(8192, '\x5a')},
      {"empty", ""},
      {"half written", whole.substr(0, 4096 + 100)},
      {"header only", whole.substr(0, 100)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(file_);
    std::ofstream(file_, std::ios::binary) << c.bytes;
    const auto values = read();
    // Unreadable, or only values the database really held: never garbage.
    if (values) {
      for (const auto& [key, value] : *values) EXPECT_TRUE(value == "{}") << key;
    }
    EXPECT_EQ(dataNames(), std::vector<std::string>{"localstorage"});
  }

  // A FIFO in the file's place is refused at once, never opened for a read that would wait.
  fs::remove(file_);
  ASSERT_EQ(::mkfifo(file_.c_str(), 0600), 0);
  EXPECT_EQ(read(), std::nullopt);
  // A folder likewise.
  fs::remove(file_);
  fs::create_directory(file_);
  EXPECT_EQ(read(), std::nullopt);
  EXPECT_EQ(dataNames(), std::vector<std::string>{"localstorage"});
}

TEST_F(PageStorageCarry, CarriedOnceThenNeverAgain) {
  {
    StorageDb db(file_);
    db.put("vt.requests", utf16le(u"[{\"text\":\"Yeah!\"}]"));
  }
  WebKitStorageCarry carry(storage_);
  EXPECT_EQ(carry.values(), (Values{{"vt.requests", "[{\"text\":\"Yeah!\"}]"}}));
  EXPECT_EQ(carry.values(), (Values{{"vt.requests", "[{\"text\":\"Yeah!\"}]"}}));  // not yet
  carry.carried();
  const fs::path mark = data_ / "page-storage-carried";
  EXPECT_TRUE(fs::is_regular_file(mark));
  EXPECT_EQ(carry.values(), Values{});
  EXPECT_EQ(WebKitStorageCarry(storage_).values(), Values{});  // the next start
  carry.carried();                                             // again: the mark stays as it is
  EXPECT_TRUE(fs::is_regular_file(mark));

  // A data folder WebKit has not made yet gets it made for the mark.
  const fs::path fresh = root_ / "fresh" / "vantrel" / "localstorage";
  WebKitStorageCarry none(fresh);
  EXPECT_EQ(none.values(), Values{});
  none.carried();
  EXPECT_TRUE(fs::is_regular_file(root_ / "fresh" / "vantrel" / "page-storage-carried"));
}

}  // namespace
}  // namespace vantrel
