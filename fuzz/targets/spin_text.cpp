// SpinText over odd word tables: the in-memory table and the per-key
// statement give the same bytes, whatever the schema and the rows hold, and
// so does the text spun in pieces.
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "FuzzCheck.h"
#include "database/Database.h"
#include "spin/SpinText.h"
#include "spin/WordTable.h"

namespace {

// One file per process, named with the pid under TMPDIR (or /tmp when it is unset or empty), so
// parallel fuzzing processes never share a database.
std::string DbPath() {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/moling-fuzz-spin-" + std::to_string(getpid()) + ".mdb";
}

// sqlite3_exec runs each statement of sql in turn; the status is discarded.
void Exec(sqlite3* db, const std::string& sql) { sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr); }

// Builds data1 from the switches and "a<TAB>b" lines; a row's bytes go in as
// they are, valid UTF-8 or not.
bool MakeTable(const std::string& path, uint8_t flags, std::string_view rows) {
  // The path is reused for every input, so the previous input's database goes first; otherwise
  // creating data1 would meet the old one.
  std::remove(path.c_str());
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return sqlite3_close(db), false;
  if (flags & 0x40) Exec(db, "pragma encoding = 'UTF-16le'");
  // The file is thrown away after one input, so journaling and syncing would only slow each run.
  Exec(db, "pragma journal_mode = off; pragma synchronous = off");
  static const char* const kSchemas[] = {
      "create table data1 (a text, b text)",
      "create table data1 (a text collate nocase, b text)",
      "create table data1 (n integer primary key, a, b, c)",
      "create table data1 (a text primary key, b text) without rowid",
      "create table data1 (a text collate rtrim, b)",
      "create table data1 (b text, a text)",
      "create table t (a text, b text); create view data1 as select * from t",
      "create table data1 (a blob, b integer)",
  };
  // The low three bits pick one of the eight schemas. For example, flags 0x26 gives 6, a view over
  // t, so the index and the inserts must go to t instead.
  Exec(db, kSchemas[flags & 7]);
  if (flags & 0x08) Exec(db, (flags & 7) == 6 ? "create index i on t (a)" : "create index i on data1 (a)");
  // "or ignore" drops a row whose key repeats, as in schema 3 where a is the primary key: the
  // first row with that a stays.
  const char* insert = (flags & 7) == 6 ? "insert or ignore into t (a, b) values (?1, ?2)"
                                        : "insert or ignore into data1 (a, b) values (?1, ?2)";
  sqlite3_stmt* st = nullptr;
  // If preparing fails, st is null and the loop below inserts nothing.
  sqlite3_prepare_v2(db, insert, -1, &st, nullptr);
  int kind = 0;
  // One row per line. For "x\ty\nz" the rows are ("x","y") and ("z",""). A final '\n' adds no
  // empty row, because pos then equals rows.size().
  for (size_t pos = 0; pos < rows.size() && st;) {
    size_t nl = rows.find('\n', pos);
    if (nl == std::string_view::npos) nl = rows.size();
    const std::string_view line = rows.substr(pos, nl - pos);
    pos = nl + 1;
    const size_t tab = line.find('\t');
    const std::string_view a = line.substr(0, tab), b = tab == std::string_view::npos ? "" : line.substr(tab + 1);
    // Reset makes the statement steppable again; both parameters are bound afresh below for every
    // row.
    sqlite3_reset(st);
    // Now and then a value of another type.
    switch ((flags >> 4 & 1) ? kind++ % 5 : 0) {
      // With bit 0x10, kind counts rows modulo 5: 0 and 4 bind b as text, 1 as null, 2 as a blob,
      // 3 as its length in bytes.
      case 1: sqlite3_bind_null(st, 2); break;
      case 2: sqlite3_bind_blob(st, 2, b.data(), static_cast<int>(b.size()), SQLITE_TRANSIENT); break;
      case 3: sqlite3_bind_int(st, 2, static_cast<int>(b.size())); break;
      default: sqlite3_bind_text(st, 2, b.data(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
    }
    // kind only advances under bit 0x10, so without it kind stays 0 and a is always text.
    if ((flags >> 5 & 1) && kind % 7 == 3)
      sqlite3_bind_blob(st, 1, a.data(), static_cast<int>(a.size()), SQLITE_TRANSIENT);
    else
      sqlite3_bind_text(st, 1, a.data(), static_cast<int>(a.size()), SQLITE_TRANSIENT);
    // A row refused by the table is simply absent.
    sqlite3_step(st);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Computed once per process.
  static const std::string path = DbPath();
  const uint8_t flags = fuzz::TakeFlags(data, size);
  const auto f = fuzz::Fields(data, size, 3);
  // Caps the table rows and the spun text at 4096 bytes each.
  if (f[0].size() > 4096 || f[2].size() > 4096) return 0;
  if (!MakeTable(path, flags, f[0])) return 0;
  const bool insert = flags & 0x80;
  const std::string keywords(f[1]);
  const std::function<bool()> insertFn = [insert] { return insert; };

  moling::DbConnection slowQuery(path, true);
  moling::DbLookup slow(slowQuery);
  // Reset before each of the three runs, so all three start from the same state and their results
  // can be compared byte for byte.
  moling::ResetSpinRandom();
  const std::string bySlow = moling::SpinText(f[2], keywords, insertFn, slow);

  moling::DbConnection fastQuery(path, true);
  moling::FastLookup fast(fastQuery);
  moling::ResetSpinRandom();
  const std::string byFast = moling::SpinText(f[2], keywords, insertFn, fast);
  FUZZ_CHECK(bySlow == byFast);

  // In pieces, as the command line streams a file: the same bytes again.
  moling::ResetSpinRandom();
  moling::Spinner spinner(keywords, insert, fast);
  std::string byPieces;
  // The piece size ranges from 4 to 16 bytes and varies with the input. For example, sizes 3 and
  // 20 give 4 + 23 % 13 = 14.
  const size_t step = 4 + (f[1].size() + f[2].size()) % 13;
  std::string_view rest(f[2]);
  for (bool last = false; !last;) {
    const std::string_view piece = rest.substr(0, step);
    last = piece.size() == rest.size();
    // Spin's result is the number of trailing bytes of the piece it did not take; they stay in
    // rest and lead the next piece.
    rest.remove_prefix(piece.size() - spinner.Spin(piece, last, byPieces));
  }
  FUZZ_CHECK(byPieces == byFast);
  std::remove(path.c_str());
  return 0;
}
