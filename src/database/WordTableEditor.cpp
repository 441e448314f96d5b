#include "database/WordTableEditor.h"

#include <sqlite3.h>

#include "text/Gbk.h"

namespace moling {

namespace {

struct Stmt {
  sqlite3_stmt* st = nullptr;
  ~Stmt() { sqlite3_finalize(st); }
};

std::string Column(sqlite3_stmt* st, int col) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
  return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(st, col))) : std::string();
}

void Bind(sqlite3_stmt* st, int i, const std::string& v) {
  sqlite3_bind_text(st, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
}

// True when the text survives UTF-8 -> GBK -> UTF-8 unchanged: valid UTF-8
// whose every character GBK has.
bool GbkSafe(std::string_view utf8) { return GbkToUtf8(Utf8ToGbk(utf8)) == utf8; }

}  // namespace

std::vector<WordRow> ParseWordList(std::string_view text, bool bothWays,
                                   std::optional<WordListError>& error) {
  error.reset();
  std::vector<WordRow> rows;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  long lineNo = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(pos, nl - pos);
    pos = nl + 1;
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find_first_not_of(" \t\r\f\v") == std::string_view::npos) continue;

    auto bad = [&](std::string msg) {
      error = WordListError{lineNo, std::move(msg)};
      return std::vector<WordRow>{};
    };
    const size_t tab = line.find('\t');
    if (tab == std::string_view::npos) return bad("expected word<TAB>partner, found no tab");
    if (line.find('\t', tab + 1) != std::string_view::npos)
      return bad("expected word<TAB>partner, found more than one tab");
    const std::string_view a = line.substr(0, tab), b = line.substr(tab + 1);
    if (a.empty()) return bad("empty word");
    if (b.empty()) return bad("empty partner");
    for (unsigned char c : a)
      if (c < 0x21) return bad("the word holds a blank or control character");
    if (!GbkSafe(a) || !GbkSafe(b)) return bad("not UTF-8, or a character GBK lacks");
    rows.push_back({std::string(a), std::string(b)});
    if (bothWays) {
      for (unsigned char c : b)
        if (c < 0x21) return bad("--both-ways: the partner holds a blank or control character");
      rows.push_back({std::string(b), std::string(a)});
    }
  }
  return rows;
}

WordTableEditor::WordTableEditor(std::string path) : path_(std::move(path)) {}

WordTableEditor::~WordTableEditor() { sqlite3_close_v2(db_); }

void WordTableEditor::fail() {
  throw DbError(path_ + ": " + (db_ ? sqlite3_errmsg(db_) : "database error"));
}

sqlite3* WordTableEditor::db() {
  if (!db_) db_ = OpenDatabaseFile(path_, false);
  return db_;
}

long WordTableEditor::Count() {
  Stmt s;
  if (sqlite3_prepare_v2(db(), "select count(*) from \"data1\"", -1, &s.st, nullptr) != SQLITE_OK) fail();
  if (sqlite3_step(s.st) != SQLITE_ROW) fail();
  return static_cast<long>(sqlite3_column_int64(s.st, 0));
}

void WordTableEditor::ForEach(const std::function<void(const std::string&, const std::string&)>& sink) {
  Stmt s;
  if (sqlite3_prepare_v2(db(), "select \"a\", \"b\" from \"data1\" order by rowid", -1, &s.st,
                         nullptr) != SQLITE_OK)
    fail();
  int rc;
  while ((rc = sqlite3_step(s.st)) == SQLITE_ROW) sink(Column(s.st, 0), Column(s.st, 1));
  if (rc != SQLITE_DONE) fail();
}

WordTableEditor::ImportResult WordTableEditor::Import(const std::vector<WordRow>& rows) {
  sqlite3* h = db();
  // IMMEDIATE takes the write lock up front, so a concurrent writer makes us
  // wait (busy timeout) rather than fail halfway.
  if (sqlite3_exec(h, "begin immediate", nullptr, nullptr, nullptr) != SQLITE_OK) fail();
  ImportResult r;
  try {
    Stmt find, insert;
    if (sqlite3_prepare_v2(h, "select 1 from \"data1\" where \"a\" = ?1 and \"b\" = ?2 limit 1", -1,
                           &find.st, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(h, "insert into \"data1\" (\"a\", \"b\") values (?1, ?2)", -1, &insert.st,
                           nullptr) != SQLITE_OK)
      fail();
    for (const WordRow& row : rows) {
      // Rows inserted earlier in this transaction are visible here, which
      // also catches duplicates within the list itself.
      sqlite3_reset(find.st);
      Bind(find.st, 1, row.a);
      Bind(find.st, 2, row.b);
      const int rc = sqlite3_step(find.st);
      if (rc == SQLITE_ROW) {
        ++r.duplicates;
        continue;
      }
      if (rc != SQLITE_DONE) fail();
      sqlite3_reset(insert.st);
      Bind(insert.st, 1, row.a);
      Bind(insert.st, 2, row.b);
      if (sqlite3_step(insert.st) != SQLITE_DONE) fail();
      ++r.added;
    }
    if (sqlite3_exec(h, "commit", nullptr, nullptr, nullptr) != SQLITE_OK) fail();
  } catch (...) {
    sqlite3_exec(h, "rollback", nullptr, nullptr, nullptr);
    throw;
  }
  return r;
}

}  // namespace moling
