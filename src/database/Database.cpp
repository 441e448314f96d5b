/*
 * Reads and writes the conf and data1 tables through one SQLite connection per DbConnection,
 * opened on first use. Callers pass and receive GBK byte strings; each method converts to UTF-8
 * before binding and back after reading. Every engine error goes through fail, which throws
 * DbError with the path. ReadCategoryValues finds the category columns by position, while
 * SetCategoryValue finds them by name, so conf's layout and CategoryNames must agree.
 */
#include "database/Database.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include "text/Gbk.h"

namespace moling {

// The position in this array is the index that CategoryIndex, ReadCategoryValues and
// SetCategoryValue use; index i is conf's column kFirstCategoryColumn + i.
const std::array<const char*, kCategoryCount> CategoryNames = {
    "要闻", "国内", "地方", "国际", "社会", "法治", "军事", "港澳",
    "台湾", "华人", "财经", "金融", "证券", "房产", "汽车", "能源",
    "IT",   "文化", "娱乐", "体育", "教育", "健康", "生活"};

namespace {

constexpr int kFirstCategoryColumn = 3;
constexpr const char* kKeywordColumn = "关键词";

// SQL NULL and empty text both give an empty string. The byte count is read after
// sqlite3_column_text, so it is the length of the UTF-8 text.
std::string ColumnGbk(sqlite3_stmt* st, int col) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
  if (!p) return {};
  return Utf8ToGbk(std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(st, col))));
}

// Finalizes a statement on every path out of a scope.
struct Stmt {
  sqlite3_stmt* st = nullptr;
  // Finalizing a null statement does nothing, so a failed prepare leaves nothing to clean up.
  ~Stmt() { sqlite3_finalize(st); }
};

}  // namespace

// Example: a"b becomes "a""b".
std::string QuoteIdent(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string CategoryNameGbk(int index) {
  // at() throws std::out_of_range for an index outside 0..22; the conversion is repeated on every
  // call.
  return Utf8ToGbk(CategoryNames.at(static_cast<size_t>(index)));
}

// A linear search that converts each name anew. A name given in UTF-8 matches only where its bytes
// equal the GBK form, as for IT.
int CategoryIndex(std::string_view gbkName) {
  for (int i = 0; i < kCategoryCount; ++i)
    if (CategoryNameGbk(i) == gbkName) return i;
  return -1;
}

DbConnection::DbConnection(std::string path, bool readOnly) : path_(std::move(path)), readOnly_(readOnly) {}

DbConnection::~DbConnection() {
  // The cached statement is finalized before the connection is closed; both calls do nothing on
  // null.
  sqlite3_finalize(lookup_);
  sqlite3_close_v2(db_);
}

void DbConnection::fail(const char* what) {
  // A null what takes the engine's last message, or a generic text if no connection was ever
  // opened.
  std::string msg = what ? what : (db_ ? sqlite3_errmsg(db_) : "database error");
  throw DbError(path_ + ": " + msg);
}

void StrictIdentifiers(sqlite3* db) {
  sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
}

std::string NotDatabaseFile(const std::string& path) {
  struct stat st {};
  // A missing path passes this check, as does a regular file; the open below then fails for a
  // missing file, because SQLITE_OPEN_CREATE is not given.
  if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return {};
  return S_ISDIR(st.st_mode)    ? "is a folder, not a database file"
         : S_ISFIFO(st.st_mode) ? "is a FIFO, not a database file"
                                : "is a device or other special file, not a database file";
}

sqlite3* OpenDatabaseFile(const std::string& path, bool readOnly) {
  if (const std::string refused = NotDatabaseFile(path); !refused.empty()) throw DbError(path + ": " + refused);
  const int flags = (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX;
  sqlite3* h = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &h, flags, nullptr);
  if (rc != SQLITE_OK) {
    // sqlite3_open_v2 may return a handle even on failure; it carries the message and must still
    // be closed.
    std::string msg = h ? sqlite3_errmsg(h) : sqlite3_errstr(rc);
    sqlite3_close_v2(h);
    throw DbError(path + ": " + msg);
  }
  StrictIdentifiers(h);
  // A reader and the editor's writes must not fail on a momentary lock.
  sqlite3_busy_timeout(h, 5000);
  return h;
}

sqlite3* DbConnection::db() {
  // Opened on first use, so constructing a DbConnection touches no file. A failed open throws and
  // is tried again on the next call.
  if (!db_) db_ = OpenDatabaseFile(path_, readOnly_);
  return db_;
}

bool DbConnection::ReadCategoryValues(const std::function<void(int, const std::string&)>& sink) {
  Stmt s;
  if (sqlite3_prepare_v2(db(), "select * from \"conf\"", -1, &s.st, nullptr) != SQLITE_OK) fail();
  int rc = sqlite3_step(s.st);
  // An empty conf gives false without calling sink.
  if (rc == SQLITE_DONE) return false;
  if (rc != SQLITE_ROW) fail();
  const int columns = sqlite3_column_count(s.st);
  for (int i = 0; i < kCategoryCount; ++i) {
    const int col = kFirstCategoryColumn + i;
    // The check runs inside the loop, so sink has received every earlier value before this throws.
    // Example: with 20 columns, sink gets indices 0 to 16, then the text "conf has 20 columns, 26
    // needed" is thrown.
    if (col >= columns) {
      const std::string msg = "conf has " + std::to_string(columns) + " columns, " +
                              std::to_string(kFirstCategoryColumn + kCategoryCount) + " needed";
      fail(msg.c_str());
    }
    sink(i, ColumnGbk(s.st, col));
  }
  return true;
}

bool DbConnection::ReadKeywordList(std::string& out) {
  Stmt s;
  const std::string sql = "select " + QuoteIdent(kKeywordColumn) + " from \"conf\"";
  if (sqlite3_prepare_v2(db(), sql.c_str(), -1, &s.st, nullptr) != SQLITE_OK) fail();
  int rc = sqlite3_step(s.st);
  if (rc == SQLITE_DONE) return false;
  if (rc != SQLITE_ROW) fail();
  out = ColumnGbk(s.st, 0);
  return true;
}

std::string DbConnection::LookupWord(std::string_view key) {
  // Prepared once and reused for every later lookup.
  if (!lookup_) {
    // The index on a yields equal keys in rowid order, so the lowest rowid wins.
    if (sqlite3_prepare_v2(db(),
                           "select \"b\" from \"data1\" where \"a\" = ?1 order by rowid limit 1",
                           -1, &lookup_, nullptr) != SQLITE_OK) {
      // lookup_ is left null, so the next call prepares it again.
      sqlite3_finalize(lookup_);
      lookup_ = nullptr;
      fail();
    }
  }
  const std::string k = GbkToUtf8(key);
  sqlite3_reset(lookup_);
  // SQLITE_TRANSIENT makes the engine copy k, which dies when this method returns.
  sqlite3_bind_text(lookup_, 1, k.data(), static_cast<int>(k.size()), SQLITE_TRANSIENT);
  int rc = sqlite3_step(lookup_);
  std::string out;
  if (rc == SQLITE_ROW) out = ColumnGbk(lookup_, 0);
  else if (rc != SQLITE_DONE) fail();
  // Reset after the read, so the statement holds no read transaction open between calls.
  sqlite3_reset(lookup_);
  return out;
}

void DbConnection::SetCategoryValue(int categoryIndex, std::string_view value) {
  // Checked before CategoryNames is indexed with [], which does no bounds check.
  if (categoryIndex < 0 || categoryIndex >= kCategoryCount) throw DbError("unknown category");
  Stmt s;
  const std::string sql =
      "update \"conf\" set " + QuoteIdent(CategoryNames[static_cast<size_t>(categoryIndex)]) + " = ?1";
  if (sqlite3_prepare_v2(db(), sql.c_str(), -1, &s.st, nullptr) != SQLITE_OK) fail();
  const std::string v = GbkToUtf8(value);
  sqlite3_bind_text(s.st, 1, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  // An update that touches no rows still returns SQLITE_DONE, so an empty conf is not an error.
  if (sqlite3_step(s.st) != SQLITE_DONE) fail();
}

void DbConnection::SetKeywordList(std::string_view value) {
  Stmt s;
  const std::string sql = "update \"conf\" set " + QuoteIdent(kKeywordColumn) + " = ?1";
  if (sqlite3_prepare_v2(db(), sql.c_str(), -1, &s.st, nullptr) != SQLITE_OK) fail();
  const std::string v = GbkToUtf8(value);
  sqlite3_bind_text(s.st, 1, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  if (sqlite3_step(s.st) != SQLITE_DONE) fail();
}

}  // namespace moling
