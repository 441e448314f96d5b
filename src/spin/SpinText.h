#pragma once
// Synonym spinning: replaces two-character words by their partners from the
// word table, now and then by one of the keywords instead.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace moling {

class Query;

// The word lookup SpinText runs at each position. Lookup returns the value of
// b (empty when not found) and throws on a database failure.
class WordLookup {
 public:
  virtual ~WordLookup() = default;
  virtual std::string Lookup(std::string_view key) = 0;
  // What SpinText calls: false when the lookup failed, else value holds the
  // answer of Lookup, valid until the next call on this object. Lookups that
  // hold the table in memory override it to skip the copy and the exception.
  virtual bool Find(std::string_view key, std::string_view& value);

 private:
  std::string last_;
};

// Reference lookup: one LookupWord statement per position.
class QueryLookup : public WordLookup {
 public:
  explicit QueryLookup(Query& q) : q_(q) {}
  std::string Lookup(std::string_view key) override;

 private:
  Query& q_;
};

// Thrown by a lookup to abandon the whole SpinText call (the job's window is
// gone or the program is closing). Every other exception from a lookup counts
// as a failed lookup.
class SpinCancelled {};

// Cuts the keyword list at every 0x20 byte; empty pieces are kept; at most
// 255 pieces (the surplus is ignored).
std::vector<std::string> KeywordPieces(std::string_view keywords);

// The calling thread's random source: non-negative numbers from a state that
// starts at the same fixed value in every thread and runs on between calls.
uint32_t SpinRandom();
// Puts the calling thread's random source back to its starting state.
void ResetSpinRandom();

// Rewrites text. insertKeywords is consulted at every found word; a keyword
// piece that is empty (or blank) is never put in: the word's value stays.
std::string SpinText(std::string_view text, std::string_view keywords,
                     const std::function<bool()>& insertKeywords, WordLookup& lookup);

}  // namespace moling
