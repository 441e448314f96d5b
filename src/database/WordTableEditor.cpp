/*
 * Wraps one SQLite connection to the word table, opened lazily by db(). Every query prepares a
 * statement inside a Stmt, which finalizes it when the scope ends, and every SQLite failure goes
 * to fail(), which throws DbError. Import runs in two passes inside one immediate transaction. The
 * first pass decides which rows are new, using either an in-memory PairSet of the table's pairs or
 * index lookups in sorted order. The second pass inserts those rows in file order, rebuilding any
 * dropped indexes before commit. A Transaction guard rolls back on any throw. Page and
 * CountMatches share one search condition, kMatch, bound by BindSearch.
 */
#include "database/WordTableEditor.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "text/Gbk.h"

namespace moling {

namespace {

// Owns a prepared statement, so a statement is finalized even when fail() throws halfway through a
// method; finalizing a null statement does nothing.
struct Stmt {
  sqlite3_stmt* st = nullptr;
  ~Stmt() { sqlite3_finalize(st); }
};

// Copies by the column's byte count, so text holding zero bytes is kept whole; an SQL NULL gives
// an empty string.
std::string Column(sqlite3_stmt* st, int col) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
  return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(st, col))) : std::string();
}

// SQLITE_TRANSIENT makes SQLite copy the bytes, so the view may point into a temporary, such as
// the local end string in BindSearch.
void Bind(sqlite3_stmt* st, int i, std::string_view v) {
  sqlite3_bind_text(st, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
}

}  // namespace

WordTableEditor::WordTableEditor(std::string path) : path_(std::move(path)) {}

WordTableEditor::~WordTableEditor() { sqlite3_close_v2(db_); }

// Uses the connection's last error message when a connection exists, otherwise a generic text.
void WordTableEditor::fail() {
  throw DbError(path_ + ": " + (db_ ? sqlite3_errmsg(db_) : "database error"));
}

// Opens the file on the first call and reuses the handle afterwards; Add and Update read db_
// directly only after calling db() to prepare.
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

namespace {

// Rolls back an open transaction unless committed.
struct Transaction {
  // The caller has already begun the transaction; it sets open to false only after commit
  // succeeds, so any earlier throw rolls back.
  sqlite3* h;
  bool open = true;
  explicit Transaction(sqlite3* db) : h(db) {}
  ~Transaction() {
    if (open) sqlite3_exec(h, "rollback", nullptr, nullptr, nullptr);
  }
};

// The smallest text above every text that starts with prefix (byte order);
// empty when there is none.
std::string PrefixEnd(std::string prefix) {
  while (!prefix.empty() && static_cast<unsigned char>(prefix.back()) == 0xFF) prefix.pop_back();
  // Bytes count as unsigned. For example "ab" gives "ac", and "a\xFF" first loses its trailing
  // 0xFF and then gives "b". A text of only 0xFF bytes, or an empty one, comes back empty.
  if (!prefix.empty()) prefix.back() = static_cast<char>(static_cast<unsigned char>(prefix.back()) + 1);
  return prefix;
}

// The import polls for cancel and reports progress at indexes 0, 4096, 8192 and so on, so a cancel
// can wait up to 4095 rows.
constexpr long kProgressEvery = 4096;

// Overloads let PairSet and ImportRows read both row forms under one name.
std::string_view RowA(const std::vector<WordRow>& rows, size_t i) { return rows[i].a; }
std::string_view RowB(const std::vector<WordRow>& rows, size_t i) { return rows[i].b; }
std::string_view RowA(const PackedWordRows& rows, size_t i) { return rows.a(i); }
std::string_view RowB(const PackedWordRows& rows, size_t i) { return rows.b(i); }

// The pairs of a bulk import's duplicate check: a flat table of 32-bit
// references to the import's own rows and to one buffer of the table's
// pairs. A set of key strings cost about 70 bytes a pair; this costs 8 or
// less, plus the table's pairs' bytes.
template <class Rows>
class PairSet {
 public:
  // Capacity is the smallest power of two of at least 16 that is no more than three quarters full.
  // For example, expected 100 gives 256, because 128 × 3 = 384 is below 400. The power of two lets
  // Insert use a mask.
  PairSet(const Rows& rows, size_t expected) : rows_(rows) {
    // At most three quarters full, so that probes stay short.
    size_t capacity = 16;
    while (capacity * 3 < expected * 4) capacity *= 2;
    slots_.assign(capacity, 0);
  }
  // Copies the words into text_, since ForEach hands over temporaries. A pair already present
  // keeps its stored_ entry but takes no slot.
  void AddStored(std::string_view a, std::string_view b) {
    stored_.push_back({text_.size(), static_cast<uint32_t>(a.size()), static_cast<uint32_t>(b.size())});
    text_.append(a).append(b);
    Insert(Id(kStored, stored_.size() - 1));
  }
  // False when the pair of rows[i] is in already.
  bool AddRow(size_t i) { return Insert(Id(0, i)); }

 private:
  // The top bit marks a table pair; the low 31 bits index stored_ or the rows.
  static constexpr uint32_t kStored = 0x80000000u;
  static uint32_t Id(uint32_t kind, size_t i) { return kind | static_cast<uint32_t>(i); }
  std::pair<std::string_view, std::string_view> Pair(uint32_t id) const {
    if (id & kStored) {
      const Stored& s = stored_[id & ~kStored];
      const std::string_view t(text_);
      return {t.substr(s.at, s.a), t.substr(s.at + s.a, s.b)};
    }
    return {RowA(rows_, id), RowB(rows_, id)};
  }
  // Uses linear probing on a hash of both words. Slots hold id + 1, so 0 marks an empty slot.
  // Since no more than expected entries are ever inserted, an empty slot always ends the probe.
  bool Insert(uint32_t id) {
    const auto [a, b] = Pair(id);
    const size_t mask = slots_.size() - 1;
    size_t h = std::hash<std::string_view>()(a) * 31 + std::hash<std::string_view>()(b);
    for (h &= mask;; h = (h + 1) & mask) {
      if (slots_[h] == 0) {
        slots_[h] = id + 1;
        return true;
      }
      const auto [x, y] = Pair(slots_[h] - 1);
      if (x == a && y == b) return false;
    }
  }
  // The bytes of b follow those of a directly in text_, starting at offset at.
  struct Stored {
    size_t at;
    uint32_t a, b;
  };
  // The rows must outlive the set; ImportRows keeps the set inside the bulk branch.
  const Rows& rows_;
  std::vector<Stored> stored_;
  std::string text_;
  std::vector<uint32_t> slots_;  // 0 empty, else a reference + 1
};

}  // namespace

// ends_ is 32-bit, so the total is capped at UINT32_MAX, checked before anything is appended. For
// example, adding ("ab", "cd") to an empty set gives text_ "abcd" and ends_ [2, 4].
void PackedWordRows::push_back(std::string_view a, std::string_view b) {
  if (text_.size() + a.size() + b.size() > UINT32_MAX) throw std::length_error("word list too large");
  text_.append(a);
  ends_.push_back(static_cast<uint32_t>(text_.size()));
  text_.append(b);
  ends_.push_back(static_cast<uint32_t>(text_.size()));
}

void PackedWordRows::clear() {
  text_.clear();
  ends_.clear();
}

void PackedWordRows::Trim() {
  text_.shrink_to_fit();
  ends_.shrink_to_fit();
}

// a and b of a row are adjacent, so one memmove shifts both. Entries of ends_ are rewritten only
// below the indexes later rows still read, or with their same values. For example, with rows
// ("ab", "c") and ("d", "e"), dropping the first moves 2 bytes from 3 to 0 and sets ends_ to [1,
// 2].
size_t PackedWordRows::KeepIf(const std::function<bool(std::string_view a)>& keep) {
  // In place: kept bytes only ever move towards the front.
  size_t kept = 0, at = 0;
  const size_t n = size();
  for (size_t i = 0; i < n; ++i) {
    const std::string_view wa = a(i), wb = b(i);
    if (!keep(wa)) continue;
    const size_t from = static_cast<size_t>(wa.data() - text_.data()), len = wa.size() + wb.size();
    if (from != at) std::memmove(text_.data() + at, text_.data() + from, len);
    ends_[2 * kept] = static_cast<uint32_t>(at + wa.size());
    ends_[2 * kept + 1] = static_cast<uint32_t>(at + len);
    at += len;
    ++kept;
  }
  text_.resize(at);
  ends_.resize(2 * kept);
  Trim();
  return n - kept;
}

WordTableEditor::ImportResult WordTableEditor::Import(const std::vector<WordRow>& rows,
                                                      const std::function<void(long, long)>& progress,
                                                      const std::function<bool()>& cancelled) {
  return ImportRows(rows, progress, cancelled, nullptr);
}

// Passes the rows as release, so their memory is freed once they are inserted.
WordTableEditor::ImportResult WordTableEditor::Import(PackedWordRows&& rows,
                                                      const std::function<void(long, long)>& progress,
                                                      const std::function<bool()>& cancelled) {
  return ImportRows(rows, progress, cancelled, &rows);
}

// Progress total starts at 2n: the first n steps are the duplicate check and the next n the
// inserts. The bulk path adds n/2 for rebuilding indexes. For example, a bulk n of 20000 reports
// up to 50000.
template <class Rows>
WordTableEditor::ImportResult WordTableEditor::ImportRows(const Rows& rows,
                                                          const std::function<void(long, long)>& progress,
                                                          const std::function<bool()>& cancelled,
                                                          PackedWordRows* release) {
  sqlite3* h = db();
  // An empty cancelled function means the import is never cancelled.
  auto stopped = [&] { return cancelled && cancelled(); };
  // The whole import stays in memory until commit: a spilled page would take
  // the exclusive lock early and shut readers (a spin loading the table, the
  // window's pages) out for the whole import.
  sqlite3_exec(h, "pragma cache_spill = false", nullptr, nullptr, nullptr);
  // IMMEDIATE takes the write lock up front, so a concurrent writer makes us
  // wait (busy timeout) rather than fail halfway.
  if (sqlite3_exec(h, "begin immediate", nullptr, nullptr, nullptr) != SQLITE_OK) fail();
  // Created only after begin succeeds; from here on, every throw, including ImportCancelled, rolls
  // back.
  Transaction tx(h);
  const long n = static_cast<long>(rows.size());
  long total = 2 * n;
  auto report = [&](long done) {
    if (progress) progress(done, total);
  };
  auto check = [&](long i) {
    if (i % kProgressEvery) return;
    if (stopped()) throw ImportCancelled();
  };

  // Indexed by file position, so inserts follow file order whichever check ran.
  std::vector<bool> keep(rows.size(), false);
  ImportResult r;
  // Counted inside the write transaction, so the table cannot change before ForEach reads it.
  const long before = Count();
  // A large import into a table of similar size or smaller: the table's
  // pairs are read once into memory for the duplicate check, and without its
  // indexes the rows are plain appends; building an index sorts once.
  const bool bulk = n >= 10000 && n * 4 >= before;
  // For example, 10000 rows into a 40000-row table take this path, but into a 40001-row table they
  // do not.
  if (bulk) {
    PairSet<Rows> seen(rows, static_cast<size_t>(before + n));
    ForEach([&](const std::string& a, const std::string& b) { seen.AddStored(a, b); });
    for (long i = 0; i < n; ++i) {
      check(i);
      if (i % kProgressEvery == 0) report(i);
      // Rows are checked in file order, so the first of equal pairs is added and later ones count
      // as duplicates.
      if (seen.AddRow(static_cast<size_t>(i))) {
        keep[static_cast<size_t>(i)] = true;
        ++r.added;
      } else {
        ++r.duplicates;
      }
    }
  } else {
    // Visit the rows in key order (stable, so the first of equal pairs in
    // the file is the one kept) and ask the index on a; neighbours in key
    // order share pages.
    std::vector<uint32_t> order(rows.size());
    // Indexes are 32-bit, so the row count must fit in uint32_t.
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](uint32_t x, uint32_t y) {
      const int c = RowA(rows, x).compare(RowA(rows, y));
      return c < 0 || (c == 0 && RowB(rows, x) < RowB(rows, y));
    });
    {
      Stmt find;
      if (sqlite3_prepare_v2(h, "select 1 from \"data1\" where \"a\" = ?1 and \"b\" = ?2 limit 1", -1,
                             &find.st, nullptr) != SQLITE_OK)
        fail();
      for (long k = 0; k < n; ++k) {
        check(k);
        if (k % kProgressEvery == 0) report(k);
        const size_t row = order[static_cast<size_t>(k)];
        if (k > 0) {
          const size_t prev = order[static_cast<size_t>(k - 1)];
          // Equal pairs sit next to each other after the sort. The earlier one has already been
          // added or counted, so this one is a duplicate either way.
          if (RowA(rows, prev) == RowA(rows, row) && RowB(rows, prev) == RowB(rows, row)) {
            ++r.duplicates;
            continue;
          }
        }
        // One statement serves every lookup; reset clears the previous step before the new values
        // are bound.
        sqlite3_reset(find.st);
        Bind(find.st, 1, RowA(rows, row));
        Bind(find.st, 2, RowB(rows, row));
        const int rc = sqlite3_step(find.st);
        if (rc == SQLITE_ROW) {
          ++r.duplicates;
          continue;
        }
        if (rc != SQLITE_DONE) fail();
        keep[order[static_cast<size_t>(k)]] = true;
        ++r.added;
      }
    }
  }

  // Indexes are collected only on the bulk path. Automatic indexes have a null sql and are left
  // alone; the saved sql recreates each dropped index.
  std::vector<std::pair<std::string, std::string>> indexes;  // name, sql
  if (bulk) {
    Stmt list;
    if (sqlite3_prepare_v2(h,
                           "select \"name\", \"sql\" from \"sqlite_master\" where \"type\" = 'index' and "
                           "\"tbl_name\" = 'data1' collate nocase and \"sql\" is not null",
                           -1, &list.st, nullptr) != SQLITE_OK)
      fail();
    int rc;
    while ((rc = sqlite3_step(list.st)) == SQLITE_ROW) indexes.emplace_back(Column(list.st, 0), Column(list.st, 1));
    if (rc != SQLITE_DONE) fail();
    for (const auto& [name, sql] : indexes) {
      const std::string drop = "drop index " + QuoteIdent(name);
      if (sqlite3_exec(h, drop.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) fail();
    }
    // Accounts for the index rebuild, whose progress is reported only as the final report(total).
    total += n / 2;
  }

  {
    Stmt insert;
    if (sqlite3_prepare_v2(h, "insert into \"data1\" (\"a\", \"b\") values (?1, ?2)", -1, &insert.st,
                           nullptr) != SQLITE_OK)
      fail();
    for (long i = 0; i < n; ++i) {
      check(i);
      if (i % kProgressEvery == 0) report(n + i);
      if (!keep[static_cast<size_t>(i)]) continue;
      sqlite3_reset(insert.st);
      Bind(insert.st, 1, RowA(rows, static_cast<size_t>(i)));
      Bind(insert.st, 2, RowB(rows, static_cast<size_t>(i)));
      if (sqlite3_step(insert.st) != SQLITE_DONE) fail();
    }
  }
  report(2 * n);
  // Frees keep before the indexes are built, to lower peak memory.
  std::vector<bool>().swap(keep);
  if (release) {
    release->clear();
    release->Trim();
  }

  if (!indexes.empty()) {
    // Building an index runs long without returning: the progress handler
    // lets a cancel interrupt it.
    struct Ctx {
      const std::function<bool()>* cancelled;
    } ctx{&cancelled};
    // Called every 100000 virtual-machine steps; returning 1 interrupts the running create index.
    // The handler is cleared before leaving the scope, because ctx is local.
    sqlite3_progress_handler(
        h, 100000,
        [](void* p) -> int {
          const auto* c = static_cast<Ctx*>(p);
          return (*c->cancelled && (*c->cancelled)()) ? 1 : 0;
        },
        &ctx);
    for (const auto& [name, sql] : indexes) {
      if (sqlite3_exec(h, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        sqlite3_progress_handler(h, 0, nullptr, nullptr);
        // An interrupted build fails like any other, so the cancel flag tells a cancel apart from
        // a database error.
        if (stopped()) throw ImportCancelled();
        fail();
      }
    }
    sqlite3_progress_handler(h, 0, nullptr, nullptr);
  }
  // The last cancel check; once commit succeeds, a cancel has no effect.
  if (stopped()) throw ImportCancelled();
  if (sqlite3_exec(h, "commit", nullptr, nullptr, nullptr) != SQLITE_OK) fail();
  tx.open = false;
  report(total);
  return r;
}

namespace {

// The range test is the prefix match on a. For example, "ab" binds ?2 as "ac", so "abz" matches
// and "ac" does not. instr finds the text anywhere in b.
constexpr const char* kMatch =
    "((\"a\" >= ?1 and \"a\" < ?2) or instr(\"b\", ?1) > 0)";

void BindSearch(sqlite3_stmt* st, const WordSearch& search) {
  Bind(st, 1, search.text);
  const std::string end = PrefixEnd(search.text);
  // When PrefixEnd gives no bound, ?2 is NULL, the range comparison is never true, and only the
  // instr test can match.
  if (end.empty()) sqlite3_bind_null(st, 2);
  else Bind(st, 2, end);
}

}  // namespace

// Rowid paging: the caller passes the last rowid of one page as after for the next. An empty
// search leaves out kMatch, so ?1 and ?2 are never bound.
std::vector<WordTableRow> WordTableEditor::Page(const WordSearch& search, int64_t after, int limit) {
  Stmt s;
  const std::string sql = std::string("select rowid, \"a\", \"b\" from \"data1\" where rowid > ?3") +
                          (search.text.empty() ? "" : std::string(" and ") + kMatch) +
                          " order by rowid limit ?4";
  if (sqlite3_prepare_v2(db(), sql.c_str(), -1, &s.st, nullptr) != SQLITE_OK) fail();
  if (!search.text.empty()) BindSearch(s.st, search);
  sqlite3_bind_int64(s.st, 3, after);
  sqlite3_bind_int(s.st, 4, limit);
  std::vector<WordTableRow> out;
  int rc;
  while ((rc = sqlite3_step(s.st)) == SQLITE_ROW)
    out.push_back({sqlite3_column_int64(s.st, 0), Column(s.st, 1), Column(s.st, 2)});
  if (rc != SQLITE_DONE) fail();
  return out;
}

long WordTableEditor::CountMatches(const WordSearch& search, long atMost) {
  // An empty text matches every row, so the plain count is used, capped by atMost.
  if (search.text.empty()) return atMost >= 0 ? std::min(Count(), atMost) : Count();
  Stmt s;
  // The inner limit stops the scan at atMost rows; SQLite treats a negative limit as no limit.
  const std::string sql = std::string("select count(*) from (select 1 from \"data1\" where ") + kMatch +
                          " limit ?3)";
  if (sqlite3_prepare_v2(db(), sql.c_str(), -1, &s.st, nullptr) != SQLITE_OK) fail();
  BindSearch(s.st, search);
  sqlite3_bind_int64(s.st, 3, atMost);
  if (sqlite3_step(s.st) != SQLITE_ROW) fail();
  return static_cast<long>(sqlite3_column_int64(s.st, 0));
}

// Runs in autocommit, so the insert is its own transaction.
int64_t WordTableEditor::Add(const std::string& a, const std::string& b) {
  Stmt s;
  if (sqlite3_prepare_v2(db(), "insert into \"data1\" (\"a\", \"b\") values (?1, ?2)", -1, &s.st, nullptr) !=
      SQLITE_OK)
    fail();
  Bind(s.st, 1, a);
  Bind(s.st, 2, b);
  if (sqlite3_step(s.st) != SQLITE_DONE) fail();
  return sqlite3_last_insert_rowid(db_);
}

bool WordTableEditor::HasPair(const std::string& a, const std::string& b) {
  Stmt s;
  if (sqlite3_prepare_v2(db(), "select 1 from \"data1\" where \"a\" = ?1 and \"b\" = ?2 limit 1", -1, &s.st,
                         nullptr) != SQLITE_OK)
    fail();
  Bind(s.st, 1, a);
  Bind(s.st, 2, b);
  const int rc = sqlite3_step(s.st);
  // DONE means no such pair; any other result besides ROW is an error.
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) fail();
  return rc == SQLITE_ROW;
}

bool WordTableEditor::Update(int64_t rowid, const std::string& a, const std::string& b) {
  Stmt s;
  if (sqlite3_prepare_v2(db(), "update \"data1\" set \"a\" = ?1, \"b\" = ?2 where rowid = ?3", -1, &s.st,
                         nullptr) != SQLITE_OK)
    fail();
  Bind(s.st, 1, a);
  Bind(s.st, 2, b);
  sqlite3_bind_int64(s.st, 3, rowid);
  if (sqlite3_step(s.st) != SQLITE_DONE) fail();
  // Zero changes means no row had that rowid.
  return sqlite3_changes(db_) > 0;
}

long WordTableEditor::Delete(const std::vector<int64_t>& rowids) {
  sqlite3* h = db();
  if (sqlite3_exec(h, "begin immediate", nullptr, nullptr, nullptr) != SQLITE_OK) fail();
  Transaction tx(h);
  Stmt s;
  if (sqlite3_prepare_v2(h, "delete from \"data1\" where rowid = ?1", -1, &s.st, nullptr) != SQLITE_OK) fail();
  long gone = 0;
  // An id that is absent, or repeated after its row is already deleted, adds 0 to the count.
  for (int64_t id : rowids) {
    sqlite3_reset(s.st);
    sqlite3_bind_int64(s.st, 1, id);
    if (sqlite3_step(s.st) != SQLITE_DONE) fail();
    gone += sqlite3_changes(h);
  }
  if (sqlite3_exec(h, "commit", nullptr, nullptr, nullptr) != SQLITE_OK) fail();
  tx.open = false;
  return gone;
}

}  // namespace moling
