#pragma once
// The article database db1.mdb: tables conf and data1 and the five operations
// run on them. Text is stored as UTF-8 in the file and handed to callers as
// GBK byte strings.
#include <array>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace moling {

constexpr int kCategoryCount = 23;
// The 23 news category names (UTF-8), which are also the category columns of
// conf at places 4 to 26 (0-based 3 to 25).
extern const std::array<const char*, kCategoryCount> CategoryNames;
// The same names as GBK byte strings.
std::string CategoryNameGbk(int index);
// Index of a GBK category name in CategoryNames, or -1.
int CategoryIndex(std::string_view gbkName);

// A failure of the engine; what() carries the engine's message (UTF-8).
class DbError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr const char* kDefaultDbPath = "db1.mdb";

// Empty when path is a regular file (through links) or missing; else why it
// cannot be a database: the engine would wait on a FIFO for ever and read a
// device without end.
std::string NotDatabaseFile(const std::string& path);

// Opens an existing database file (never creates one, refuses any other
// kind of file) with the busy
// time-out and the strict identifiers every connection uses. Throws DbError
// with the path and the engine's message.
sqlite3* OpenDatabaseFile(const std::string& path, bool readOnly);

// Turns off the engine's fallback that reads a double-quoted name matching no
// column as a string literal: a missing column must be an error, not text.
void StrictIdentifiers(sqlite3* db);

// A name in double quotes, inner quotes doubled, for the few statements that
// name a column or index not known until run time.
std::string QuoteIdent(std::string_view name);

// One connection with its statements, the stand-in of a window's or a job's
// query object. Opens the file on the first statement and never creates it.
// Use it from one thread only.
class DbConnection {
 public:
  explicit DbConnection(std::string path = kDefaultDbPath, bool readOnly = false);
  ~DbConnection();
  DbConnection(const DbConnection&) = delete;
  DbConnection& operator=(const DbConnection&) = delete;

  // select * from conf: hands the values at places 4..26 of the first row,
  // one at a time, to sink(index, value). Returns false when conf has no row.
  // A failure at place p throws after the values before p were delivered.
  bool ReadCategoryValues(const std::function<void(int, const std::string&)>& sink);

  // select 关键词 from conf: the first row's value, or false when no row.
  bool ReadKeywordList(std::string& out);

  // b of the first row (lowest rowid) of data1 whose a equals key; empty when
  // there is no row or b is empty or null. Throws DbError on engine failure.
  std::string LookupWord(std::string_view key);

  // update conf set <category column> = value (every row).
  void SetCategoryValue(int categoryIndex, std::string_view value);
  // update conf set 关键词 = value (every row).
  void SetKeywordList(std::string_view value);

  const std::string& path() const { return path_; }

 private:
  sqlite3* db();
  [[noreturn]] void fail(const char* what = nullptr);

  std::string path_;
  bool readOnly_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* lookup_ = nullptr;
};

}  // namespace moling
