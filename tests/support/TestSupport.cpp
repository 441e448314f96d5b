/*
 * Implements the shared test fixtures: temporary folders, GBK and UTF-8 sample text, SQLite files
 * shaped like db1.mdb (one deliberately damaged), whole-file reads and writes, and zlib or gzip
 * streams. MakeDamagedWordTable builds its file with MakeDb, reads the table layout back through
 * SQLite, then overwrites one page through ReadFile and WriteFile. Compressed and GzipOfZeros both
 * feed Deflate, which pulls its input a chunk at a time from a callback.
 */
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <fstream>
#include <random>
#include <sstream>

#include "database/Database.h"
#include "text/Gbk.h"

namespace fs = std::filesystem;

namespace testsupport {

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "moling-test-XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX in place, so tmpl names the created folder afterwards.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Errors land in the error code, so the destructor never throws.
  fs::remove_all(path_, ec);
}

std::string G(const char* utf8) { return moling::Utf8ToGbk(utf8); }

// Only the three-byte form 1110xxxx 10xxxxxx 10xxxxxx is built; for example 0x4E2D gives E4 B8 AD.
std::string Utf8Char(long cp) {
  std::string s;
  s += static_cast<char>(0xE0 | (cp >> 12));
  s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  s += static_cast<char>(0x80 | (cp & 0x3F));
  return s;
}

std::vector<std::string> Gb2312Level1() {
  std::vector<std::string> gbk;
  // Leads 0xB0 to 0xD7 with trails 0xA1 to 0xFE give 40 rows of 94; the last row stops at 0xF9, so
  // 39 × 94 + 89 = 3,755.
  for (int lead = 0xB0; lead <= 0xD7; ++lead)
    for (int trail = 0xA1; trail <= 0xFE; ++trail) {
      if (lead == 0xD7 && trail > 0xF9) break;
      gbk.push_back({static_cast<char>(lead), static_cast<char>(trail)});
    }
  return gbk;
}

void ExecSql(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
  // The message is copied before sqlite3_free, and the handle is closed before the check, so a
  // failing assertion still prints it.
  std::string msg = err ? err : "";
  sqlite3_free(err);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << msg;
}

void MakeDb(const std::string& path, const std::vector<std::pair<std::string, std::string>>& words,
            const std::vector<ConfRow>& conf) {
  std::ostringstream sql;
  // conf holds id, name and remark, then one TEXT column per category name, then keywords.
  sql << "CREATE TABLE \"conf\" (\"编号\" INTEGER PRIMARY KEY, \"名称\" TEXT, \"备注\" TEXT";
  for (const char* n : moling::CategoryNames) sql << ", \"" << n << "\" TEXT";
  sql << ", \"关键词\" TEXT);\n";
  sql << "CREATE TABLE \"data1\" (\"a\" TEXT, \"b\" TEXT);\n";
  sql << "CREATE INDEX \"data1_a\" ON \"data1\" (\"a\");\n";
  ExecSql(path, sql.str());

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  // All inserts go into one transaction.
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* w = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO data1 (a, b) VALUES (?1, ?2)", -1, &w, nullptr);
  for (const auto& [a, b] : words) {
    sqlite3_bind_text(w, 1, a.data(), static_cast<int>(a.size()), SQLITE_TRANSIENT);
    // A second value of "\x01NULL" stores SQL NULL instead of text.
    if (b == "\x01NULL") sqlite3_bind_null(w, 2);
    else sqlite3_bind_text(w, 2, b.data(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
    sqlite3_step(w);
    sqlite3_reset(w);
  }
  sqlite3_finalize(w);
  // Categories bind from ?2 upward, and keywords go to ?25.
  std::string ins = "INSERT INTO conf VALUES (?1, '', ''";
  for (int i = 0; i < moling::kCategoryCount; ++i) ins += ", ?" + std::to_string(i + 2);
  ins += ", ?25)";
  sqlite3_stmt* c = nullptr;
  sqlite3_prepare_v2(db, ins.c_str(), -1, &c, nullptr);
  // conf rows are numbered from 1.
  int id = 1;
  for (const auto& row : conf) {
    sqlite3_bind_int(c, 1, id++);
    for (int i = 0; i < moling::kCategoryCount; ++i) {
      // Categories beyond those given are stored as empty strings.
      const std::string v = i < static_cast<int>(row.categories.size()) ? row.categories[i] : "";
      if (i == 0 && row.nullFirstCategory) sqlite3_bind_null(c, 2);
      else sqlite3_bind_text(c, i + 2, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    }
    sqlite3_bind_text(c, 25, row.keywords.data(), static_cast<int>(row.keywords.size()),
                      SQLITE_TRANSIENT);
    sqlite3_step(c);
    sqlite3_reset(c);
  }
  sqlite3_finalize(c);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

std::string MakeDamagedWordTable(const std::string& path, int rows) {
  // Two-character words from the GB2312 block, each with a partner.
  std::vector<std::pair<std::string, std::string>> words;
  for (int i = 0; i < rows; ++i) {
    // Row i gets lead 0xB0 + i/94 mod 40 and trail 0xA1 + i mod 94, so row 0 starts B0 A1 and row
    // 95 starts B1 A2. Every key then ends in the same second character, and every partner ends in
    // another one.
    const char lead = static_cast<char>(0xB0 + i / 94 % 40), trail = static_cast<char>(0xA1 + i % 94);
    const std::string a = moling::GbkToUtf8(std::string{lead, trail, '\xD6', '\xD0'});
    const std::string b = moling::GbkToUtf8(std::string{lead, trail, '\xCE', '\xC4'});
    words.emplace_back(a, b);
  }
  MakeDb(path, words);
  sqlite3* db = nullptr;
  int root = 0, pageSize = 0;
  if (sqlite3_open(path.c_str(), &db) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "select rootpage from sqlite_schema where name = 'data1'", -1, &st, nullptr);
    if (sqlite3_step(st) == SQLITE_ROW) root = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    sqlite3_prepare_v2(db, "pragma page_size", -1, &st, nullptr);
    if (sqlite3_step(st) == SQLITE_ROW) pageSize = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  std::string bytes = ReadFile(path);
  // Page n starts at (n − 1) × page size, and a first byte of 0x05 marks an interior table page. A
  // root below 2 is refused because page 1 begins with the file header.
  const size_t at = static_cast<size_t>(root - 1) * static_cast<size_t>(pageSize);
  // The root is an interior page of the table; its right-most child is a leaf.
  if (root < 2 || pageSize == 0 || bytes.size() < at + 12 || bytes[at] != 0x05)
    throw std::runtime_error("unexpected data1 layout");
  // Bytes 8 to 11 of an interior page header hold the right-most child's page number, big-endian.
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at + 8);
  const size_t leaf = (size_t{p[0]} << 24) | (size_t{p[1]} << 16) | (size_t{p[2]} << 8) | p[3];
  // The whole leaf page is overwritten with 0xAB bytes.
  std::fill_n(bytes.begin() + static_cast<long>((leaf - 1) * static_cast<size_t>(pageSize)), pageSize,
              '\xAB');
  WriteFile(path, bytes);
  // The first row sits on the left-most leaf, which is intact.
  return std::string{'\xB0', '\xA1', '\xD6', '\xD0'};
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

namespace {

std::string Deflate(const std::function<bool(std::string&)>& next, bool gzip) {
  z_stream z{};
  // Compression level 9 is used. Window bits 15 give the zlib format, and adding 16 asks for a
  // gzip header and trailer instead.
  if (deflateInit2(&z, 9, Z_DEFLATED, gzip ? 15 + 16 : 15, 9, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("zlib");
  std::string out, in;
  char buf[64 * 1024];
  for (bool more = true; more;) {
    // next refills in and returns whether more input follows; the last chunk is deflated with
    // Z_FINISH.
    more = next(in);
    z.next_in = reinterpret_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    // The loop repeats while the output buffer comes back full. A partly filled buffer means
    // deflate has taken all of in, so the next call may overwrite it.
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof buf;
      deflate(&z, more ? Z_NO_FLUSH : Z_FINISH);
      out.append(buf, sizeof buf - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  return out;
}

}  // namespace

std::string Compressed(const std::string& bytes, bool gzip) {
  return Deflate([&](std::string& in) {
    in = bytes;
    return false;
  }, gzip);
}

std::string GzipOfZeros(size_t zeros) {
  return Deflate([&](std::string& in) {
    // Zeros go in chunks of at most 1 MiB: 2.5 MiB goes as 1, 1, then 0.5 MiB, and that last call
    // returns false. A count of zero gives one empty chunk and an empty gzip stream.
    const size_t n = std::min<size_t>(zeros, 1 << 20);
    in.assign(n, '\0');
    zeros -= n;
    return zeros > 0;
  }, true);
}

}  // namespace testsupport
