#pragma once
// Maintenance of the word table data1: counting, listing, searching, editing
// and importing rows, for the command line and the word-table window. Texts
// here are UTF-8, the encoding the file stores, so rows go in and come out
// without a round trip through GBK.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/Database.h"

struct sqlite3;

namespace moling {

struct WordRow {
  std::string a;  // the word looked up
  std::string b;  // its partner
};

// Rows held compactly for a big import: the bytes of every word in one
// buffer, about 20 bytes a pair of two-character words where a WordRow
// takes 64.
class PackedWordRows {
 public:
  void push_back(std::string_view a, std::string_view b);
  size_t size() const { return ends_.size() / 2; }
  bool empty() const { return ends_.empty(); }
  std::string_view a(size_t i) const { return Word(2 * i); }
  std::string_view b(size_t i) const { return Word(2 * i + 1); }
  void clear();
  // Gives back the room that growing left unused.
  void Trim();
  // Keeps the rows whose word a passes, in their order; returns how many went.
  size_t KeepIf(const std::function<bool(std::string_view a)>& keep);

 private:
  std::string_view Word(size_t k) const {
    const uint32_t start = k ? ends_[k - 1] : 0;
    return std::string_view(text_).substr(start, ends_[k] - start);
  }
  std::string text_;
  std::vector<uint32_t> ends_;  // where each word ends in text_
};

// A line of a word list that cannot be imported.
struct WordListError {
  long line = 0;  // 1-based
  std::string message;    // in English
  std::string messageZh;  // the same in Chinese, for the window
  bool skippable = false;  // a line that is no word pair: skipBadLines passes it over
};

// A row with its place in the table.
struct WordTableRow {
  int64_t rowid = 0;
  std::string a;
  std::string b;
};

// An import stopped by its cancel flag; nothing was written.
class ImportCancelled : public std::runtime_error {
 public:
  ImportCancelled() : std::runtime_error("import cancelled") {}
};

// Search of the window: rows whose a starts with the text (the index on a)
// or whose b holds it anywhere (a scan). An empty text matches every row.
struct WordSearch {
  std::string text;  // UTF-8
};

class WordTableEditor {
 public:
  // Opens the file on first use; never creates it.
  explicit WordTableEditor(std::string path = kDefaultDbPath);
  ~WordTableEditor();
  WordTableEditor(const WordTableEditor&) = delete;
  WordTableEditor& operator=(const WordTableEditor&) = delete;

  long Count();
  // Every row in table order (rowid); a null reads as empty text.
  void ForEach(const std::function<void(const std::string& a, const std::string& b)>& sink);

  struct ImportResult {
    long added = 0;
    long duplicates = 0;  // pairs already in the table or earlier in rows
  };
  // Appends rows in one transaction, in their order, skipping duplicate
  // pairs; on any failure nothing is written and DbError is thrown. A large
  // import drops the indexes of data1 and builds them again inside the
  // transaction, since filling an index in random key order grows worse
  // than linearly. progress(done, total) is called now and then; when
  // cancelled() turns true the import is rolled back and ImportCancelled
  // thrown.
  ImportResult Import(const std::vector<WordRow>& rows,
                      const std::function<void(long done, long total)>& progress = {},
                      const std::function<bool()>& cancelled = {});
  // The same for rows held compactly; they are let go once inserted, so
  // that building the indexes does not add to their memory.
  ImportResult Import(PackedWordRows&& rows, const std::function<void(long done, long total)>& progress = {},
                      const std::function<bool()>& cancelled = {});

  // Up to limit rows matching search with rowid > after, in rowid order.
  // Each call runs its statement to the end, so no read stays open between
  // pages (an open read would hold off an import's commit).
  std::vector<WordTableRow> Page(const WordSearch& search, int64_t after, int limit);
  // Rows matching search (a scan of b when the text is not empty), at most
  // atMost when that is not negative (the scan stops there).
  long CountMatches(const WordSearch& search, long atMost = -1);

  // Single-row edits, each its own transaction. Add returns the new rowid.
  int64_t Add(const std::string& a, const std::string& b);
  // Whether the table holds this very pair.
  bool HasPair(const std::string& a, const std::string& b);
  // False when the row is gone.
  bool Update(int64_t rowid, const std::string& a, const std::string& b);
  // Deletes the rows in one transaction; returns how many were there.
  long Delete(const std::vector<int64_t>& rowids);

 private:
  template <class Rows>
  ImportResult ImportRows(const Rows& rows, const std::function<void(long done, long total)>& progress,
                          const std::function<bool()>& cancelled, PackedWordRows* release);
  sqlite3* db();
  [[noreturn]] void fail();

  std::string path_;
  sqlite3* db_ = nullptr;
};

}  // namespace moling
