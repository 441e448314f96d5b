#pragma once
// Maintenance of the word table data1: counting, listing and importing rows.
// The windowed program only reads data1 (through Query); this is the write
// side for the command line. Texts here are UTF-8, the encoding the file
// stores, so rows go in and come out without a round trip through GBK.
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

// A line of a word list that cannot be imported.
struct WordListError {
  long line = 0;  // 1-based
  std::string message;
};

// Parses a UTF-8 word list: one "word<TAB>partner" pair per line, CR LF or LF,
// an optional byte-order mark, blank lines skipped. With bothWays every line
// also yields partner -> word. Returns the first malformed line as an error:
// no tab or more than one, an empty word or partner, a word holding a blank or
// control character, text that is not UTF-8 or holds a character GBK lacks
// (such a row could never match a GBK text).
std::vector<WordRow> ParseWordList(std::string_view utf8, bool bothWays,
                                   std::optional<WordListError>& error);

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
  // Appends rows in one transaction, skipping duplicate pairs; on any
  // failure nothing is written and DbError is thrown.
  ImportResult Import(const std::vector<WordRow>& rows);

 private:
  sqlite3* db();
  [[noreturn]] void fail();

  std::string path_;
  sqlite3* db_ = nullptr;
};

}  // namespace moling
