#include "spin/SpinText.h"

#include "database/Database.h"
#include "text/TextPrims.h"

namespace moling {

bool WordLookup::Find(std::string_view key, std::string_view& value) {
  try {
    last_ = Lookup(key);
  } catch (const SpinCancelled&) {
    throw;
  } catch (...) {
    return false;
  }
  value = last_;
  return true;
}

std::string QueryLookup::Lookup(std::string_view key) { return q_.LookupWord(key); }

std::vector<std::string> KeywordPieces(std::string_view keywords) {
  constexpr size_t kMaxPieces = 255;
  std::vector<std::string> pieces;
  size_t start = 0;
  while (pieces.size() < kMaxPieces) {
    size_t sp = keywords.find(' ', start);
    if (sp == std::string_view::npos) {
      pieces.emplace_back(keywords.substr(start));
      break;
    }
    pieces.emplace_back(keywords.substr(start, sp - start));
    start = sp + 1;
  }
  return pieces;
}

namespace {

constexpr uint32_t kSeed = 0x2545F491u;
thread_local uint32_t tRandState = kSeed;

// 32-bit LCG; the upper 31 bits are the result.
inline uint32_t NextRandom(uint32_t& state) {
  state = state * 1664525u + 1013904223u;
  return state >> 1;
}

// The thread's random state held in a local for the length of one SpinText
// call (nothing else draws meanwhile) and written back however it ends.
class LocalRandom {
 public:
  LocalRandom() : s_(tRandState) {}
  ~LocalRandom() { tRandState = s_; }
  uint32_t Next() { return NextRandom(s_); }

 private:
  uint32_t s_;
};

}  // namespace

uint32_t SpinRandom() { return NextRandom(tRandState); }

void ResetSpinRandom() { tRandState = kSeed; }

std::string SpinText(std::string_view text, std::string_view keywords,
                     const std::function<bool()>& insertKeywords, WordLookup& lookup) {
  const std::vector<std::string> pieces = KeywordPieces(keywords);
  const size_t n = text.size();
  std::string out;
  out.reserve(n);
  size_t p = 0;
  LocalRandom random;
  while (p < n) {
    // One draw per step, whatever the byte; the piece it picks matters only
    // when a keyword goes in.
    const uint32_t r = random.Next();
    const auto c = static_cast<unsigned char>(text[p]);
    if (c < 0x80) {
      out += text[p];
      ++p;
      continue;
    }
    const std::string_view key = text.substr(p, 4);
    std::string_view value;
    if (!lookup.Find(key, value)) {
      // A failed lookup costs this position one byte.
      out += text[p];
      ++p;
      continue;
    }
    if (!value.empty()) {
      // The second draw is made only while the switch is on.
      value = TrimView(value);
      if (insertKeywords && insertKeywords() && random.Next() % 50 == 6) {
        // An empty piece (empty list, two spaces in a row) would delete the
        // word: the draw counts as missed and the word's value stays.
        const std::string_view piece = TrimView(pieces[r % pieces.size()]);
        if (!piece.empty()) value = piece;
      }
      out += value;
      p += key.size();
    } else {
      out.append(text.substr(p, 2));
      p += 2;
    }
  }
  return out;
}

}  // namespace moling
