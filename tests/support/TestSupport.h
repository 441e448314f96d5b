#pragma once
// Shared fixtures for the tests: temporary folders and small databases.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// A fresh folder removed with its content at the end of the scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// UTF-8 -> GBK bytes, for writing fixtures in readable Chinese.
std::string G(const char* utf8);
// The UTF-8 of one code point of the BMP at or above U+0800 (three bytes).
std::string Utf8Char(long cp);
// The 3,755 characters of the first level of GB 2312, as GBK.
std::vector<std::string> Gb2312Level1();

struct ConfRow {
  std::vector<std::string> categories;  // UTF-8, up to 23; missing = ''
  std::string keywords;                 // UTF-8
  bool nullFirstCategory = false;
};

// Creates a db1.mdb-shaped SQLite file with the given rows (UTF-8 text).
void MakeDb(const std::string& path, const std::vector<std::pair<std::string, std::string>>& words,
            const std::vector<ConfRow>& conf = {ConfRow{}});

// A db1.mdb-shaped file whose data1 holds rows pairs and has one leaf page
// overwritten with junk: the index still answers single keys, but reading
// data1 whole fails as malformed. Returns one key that still has its row.
std::string MakeDamagedWordTable(const std::string& path, int rows = 2000);

// Runs one SQL script on a database file (fixtures only).
void ExecSql(const std::string& path, const std::string& sql);

// The bytes compressed as a server sends them with Content-Encoding gzip
// (gzip true) or deflate (the zlib format).
std::string Compressed(const std::string& bytes, bool gzip);
// Gzip of `zeros` zero bytes, made a block at a time: a page that unpacks
// to far more than it weighs.
std::string GzipOfZeros(size_t zeros);

// Reads a whole file as bytes ("" when missing).
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);

}  // namespace testsupport
