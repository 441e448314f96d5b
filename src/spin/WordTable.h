#pragma once
// The word table data1 held in memory for fast spinning.
//
// LookupWord converts the GBK key to UTF-8 and asks for rows whose a equals
// it byte for byte; the lowest rowid wins and an empty or NULL b means "not
// found". WordTable gives the same answer for every key without running a
// statement:
// - Rows whose a converts to GBK and back unchanged, in at most 4 bytes, sit
//   in a flat open-addressing table keyed by those GBK bytes (0 to 4 bytes).
// - Every other text row (a not representable in GBK, U+FFFD, bad UTF-8, or
//   longer than 4 GBK bytes) sits in a side map keyed by its UTF-8 bytes.
// - A key made of whole ASCII bytes and valid double-byte characters, maybe
//   ending in a lone lead byte (which the GBK decoder drops), is answered from
//   the flat table directly. Any other key (0x80, 0xFF, a lead byte followed
//   by a byte that cannot trail it) is converted exactly as LookupWord
//   converts it and looked up in both maps.
// The codec facts this relies on are checked once per process against the
// real conversion functions; a fact that does not hold sends the keys it
// concerns down the converting path.
//
// A table is loaded once per job and never changes afterwards, so any number
// of threads may read it. The file is not watched: a job sees data1 as it was
// when the job made its first lookup.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "spin/SpinText.h"

namespace moling {

class Query;

class WordTable {
 public:
  enum class Status {
    Ready,     // the table answers every lookup
    Unusable,  // the file works but cannot be mirrored (collation other than
               // BINARY, UTF-16 file, data1 not a plain table): look up per key
    Failed,    // the statement LookupWord runs cannot run: every lookup fails
  };
  struct LoadResult {
    Status status = Status::Failed;
    std::shared_ptr<const WordTable> table;  // set when Ready
    std::string error;                       // engine message when Failed
  };

  // Reads data1 of the file at path (read-only, never created).
  static LoadResult Load(const std::string& path);

  // The answer of LookupWord for key: b as GBK, empty when not found. The
  // view lives as long as the table.
  std::string_view Find(std::string_view key) const {
    std::string_view v;
    if (FindDirect(key, v)) return v;
    return FindConverted(key);
  }
  // Answers keys of whole characters without conversion; false for the keys
  // that need FindConverted.
  bool FindDirect(std::string_view key, std::string_view& value) const;
  // Answers any key by converting it as LookupWord does (slow).
  std::string_view FindConverted(std::string_view key) const;

  // Rows read from data1.
  size_t rows() const { return rows_; }
  size_t MemoryBytes() const;

 private:
  struct Slot {
    uint64_t key = 0;  // 0: empty; else (length + 1) << 32 | bytes
    uint32_t off = 0;
    uint32_t len = 0;
  };
  static uint64_t Pack(std::string_view k);
  void Reserve(size_t rows);
  void Insert(std::string_view gbkKey, std::string_view value);
  std::string_view Get(std::string_view gbkKey) const;

  std::vector<Slot> slots_;
  uint64_t mask_ = 0;
  int shift_ = 64;
  std::string values_;
  std::unordered_map<std::string, std::string> others_;  // UTF-8 a -> GBK b
  size_t used_ = 0;  // filled slots
  size_t rows_ = 0;
};

// WordLookup over a WordTable, for one job on one thread. Loads the table on
// its first lookup (an empty or ASCII-only text never opens the file). When
// the table cannot be mirrored it runs LookupWord on the query instead, with
// each key's answer kept for the rest of the job (data1 does not change).
// When the file cannot be read every lookup fails, at once.
class FastLookup : public WordLookup {
 public:
  explicit FastLookup(Query& q);
  // With a table loaded beforehand (shared between lookups).
  FastLookup(Query& q, std::shared_ptr<const WordTable> table);

  std::string Lookup(std::string_view key) override;
  bool Find(std::string_view key, std::string_view& value) override;

  // Checked every few thousand lookups; when it returns true the lookup
  // throws SpinCancelled.
  void SetCancelCheck(std::function<bool()> cancelled) { cancelled_ = std::move(cancelled); }

  // Loads now rather than on the first lookup.
  WordTable::Status Load();

 private:
  bool FindSlow(std::string_view key, std::string_view& value);

  Query& q_;
  bool loaded_ = false;
  WordTable::Status status_ = WordTable::Status::Failed;
  std::string error_;
  std::shared_ptr<const WordTable> table_;
  std::unordered_map<std::string, std::string_view> converted_;  // table views
  std::unordered_map<std::string, std::string> answered_;        // per-key answers
  std::function<bool()> cancelled_;
  uint32_t sinceCheck_ = 0;
};

}  // namespace moling
