#pragma once
// Synonym spinning: replaces two-character words by their partners from the
// word table, now and then by one of the keywords instead.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace moling {

class DbConnection;
class WordTable;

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
  // The in-memory table behind this lookup, if any: SpinText then answers
  // the common key (two double-byte characters) from it inline and asks
  // Find only for the others.
  virtual const WordTable* DirectTable() { return nullptr; }
  // Called by SpinText every 64 KB or so; throws SpinCancelled to abandon it.
  virtual void CheckCancel() {}

 private:
  std::string last_;
};

// Reference lookup: one LookupWord statement per position.
class DbLookup : public WordLookup {
 public:
  explicit DbLookup(DbConnection& q) : q_(q) {}
  std::string Lookup(std::string_view key) override;

 private:
  DbConnection& q_;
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

// SpinText over a text given in pieces, with the result of one call over the
// whole text: for a file read or mapped piece by piece, and for a long text
// that must stay cancellable. Draws from the calling thread's random source
// as SpinText does.
class Spinner {
 public:
  // The switch as a constant (the command line) or consulted at every found
  // word (the window's check box).
  Spinner(std::string_view keywords, bool insertKeywords, WordLookup& lookup);
  Spinner(std::string_view keywords, std::function<bool()> insertKeywords, WordLookup& lookup);
  Spinner(const Spinner&) = delete;  // trimmed_ points into pieces_
  Spinner& operator=(const Spinner&) = delete;

  // Spins piece, appending to out. Unless last, the few bytes at the end
  // whose key would reach past the piece are not spun: their count is
  // returned, and they must start the next piece.
  size_t Spin(std::string_view piece, bool last, std::string& out);
  // The same into a buffer of the spinner's own, reused from call to call
  // (a fresh buffer per piece would cost a page fault per 4 KB): the spun
  // bytes, valid until the next call; left gets the count above.
  std::string_view Spin(std::string_view piece, bool last, size_t& left);

  // For a text spun in parts at once (TwoThreadSpinner), each part on a
  // spinner of its own: a part spun without knowing where the random source
  // will stand when the part before it is done. SpinRecording spins as Spin
  // does, but writes each found word's value and notes it with its draw
  // instead of choosing a keyword, and counts the draws; the calling
  // thread's random source is left as it was. Settle then gives the bytes
  // Spin would have given, drawing from the calling thread's random source
  // as Spin would have.
  struct Recording {
    struct Word {
      size_t at, length;  // where its value went in the recorded bytes
      uint64_t draw;      // draws since the part began, its step's included
    };
    std::vector<Word> words;
    uint64_t draws = 0;
  };
  std::string_view SpinRecording(std::string_view piece, bool last, size_t& left, Recording& recording);
  void Settle(std::string_view recorded, const Recording& recording,
              const std::function<void(std::string_view)>& write) const;

 private:
  template <class Out>
  size_t Run(std::string_view piece, bool last, Out& out);

  enum class Switch { Off, On, Ask };
  bool Insert() const { return switch_ == Switch::On || (switch_ == Switch::Ask && ask_ && ask_()); }

  std::vector<std::string> pieces_;
  std::vector<std::string_view> trimmed_;  // pieces_ trimmed
  Switch switch_;
  std::function<bool()> ask_;
  WordLookup& lookup_;
  const WordTable* table_ = nullptr;
  bool tableAsked_ = false;
  std::unique_ptr<char[]> buf_;
  size_t bufSize_ = 0;
  Recording* recording_ = nullptr;  // during SpinRecording
};

}  // namespace moling
