// Builds a db1.mdb from a schema file and a word list (UTF-8, "a<TAB>b").
#include <sqlite3.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

// Prints the step that failed together with SQLite's message when there is a handle, closes the
// handle and returns 1. Closing also ends any open transaction, so nothing gets committed.
static int Fail(sqlite3* db, const char* what) {
  std::fprintf(stderr, "mkdb: %s: %s\n", what, db ? sqlite3_errmsg(db) : "");
  sqlite3_close(db);
  return 1;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: mkdb SCHEMA.sql WORDS.tsv OUT.mdb\n");
    return 2;
  }
  std::ifstream schemaFile(argv[1]);
  std::stringstream schema;
  schema << schemaFile.rdbuf();
  // The stream is checked after it has been read, so a missing or unreadable schema file gives
  // exit code 1.
  if (!schemaFile) return std::fprintf(stderr, "mkdb: cannot read %s\n", argv[1]), 1;

  sqlite3* db = nullptr;
  if (sqlite3_open_v2(argv[3], &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
    return Fail(db, "open");
  // The schema and all inserts share one transaction, committed only at the end.
  if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) return Fail(db, "begin");
  if (sqlite3_exec(db, schema.str().c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
    return Fail(db, "schema");

  sqlite3_stmt* ins = nullptr;
  // The schema must create table data1 with columns a and b.
  if (sqlite3_prepare_v2(db, "INSERT INTO \"data1\" (\"a\", \"b\") VALUES (?1, ?2)", -1, &ins,
                         nullptr) != SQLITE_OK)
    return Fail(db, "prepare");
  std::ifstream words(argv[2]);
  if (!words) return std::fprintf(stderr, "mkdb: cannot read %s\n", argv[2]), 1;
  std::string line;
  long n = 0;
  // A trailing "\r" is stripped. Empty lines and lines without a tab are skipped. Everything after
  // the first tab goes into b, so "x\ty\tz" stores b as "y\tz".
  while (std::getline(words, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    auto tab = line.find('\t');
    if (tab == std::string::npos) continue;
    // SQLITE_TRANSIENT makes SQLite copy the text, because line is overwritten on the next read.
    sqlite3_bind_text(ins, 1, line.data(), static_cast<int>(tab), SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 2, line.data() + tab + 1, static_cast<int>(line.size() - tab - 1),
                      SQLITE_TRANSIENT);
    if (sqlite3_step(ins) != SQLITE_DONE) return Fail(db, "insert");
    sqlite3_reset(ins);
    ++n;
  }
  sqlite3_finalize(ins);
  if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return Fail(db, "commit");
  sqlite3_close(db);
  // Exit code 2 means wrong usage, 1 means an error and 0 means success.
  std::printf("mkdb: %s with %ld words\n", argv[3], n);
  return 0;
}
