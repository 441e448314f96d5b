#include "spin/SpinText.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>

#include "spin/WordTable.h"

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

std::string DbLookup::Lookup(std::string_view key) { return q_.LookupWord(key); }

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
constexpr uint32_t kMul = 1664525u, kAdd = 1013904223u;
inline uint32_t NextRandom(uint32_t& state) {
  state = state * kMul + kAdd;
  return state >> 1;
}

// The generator's step taken 2^i times at once, as state * mul + add.
struct Jump {
  uint32_t mul[64], add[64];
  constexpr Jump() : mul(), add() {
    uint32_t m = kMul, a = kAdd;
    for (int i = 0; i < 64; ++i) {
      mul[i] = m;
      add[i] = a;
      a = a * m + a;  // twice: x -> m(mx + a) + a
      m = m * m;
    }
  }
};
constexpr Jump kJump;

// The generator's step taken n times at once, for n below 64: the few draws
// between two found words are one multiply and add.
struct ShortJump {
  uint32_t mul[64], add[64];
  constexpr ShortJump() : mul(), add() {
    mul[0] = 1;
    add[0] = 0;
    for (int i = 1; i < 64; ++i) {
      mul[i] = mul[i - 1] * kMul;
      add[i] = add[i - 1] * kMul + kAdd;
    }
  }
};
constexpr ShortJump kShortJump;

// The state after n draws, in log n steps.
inline uint32_t Advance(uint32_t state, uint64_t n) {
  if (n < 64) return state * kShortJump.mul[n] + kShortJump.add[n];
  for (int i = 0; n; ++i, n >>= 1)
    if (n & 1) state = state * kJump.mul[i] + kJump.add[i];
  return state;
}

// The thread's random state for one Spin call, with the draws whose numbers
// nobody reads counted rather than made; written back however the call ends.
class LazyRandom {
 public:
  LazyRandom() : s_(tRandState) {}
  ~LazyRandom() { tRandState = Advance(s_, skipped_); }
  // One draw whose number may never be read.
  void Skip(uint64_t n = 1) { skipped_ += n; }
  // The number of the last draw skipped (there is one).
  uint32_t Last() {
    s_ = Advance(s_, skipped_);
    made_ += skipped_;
    skipped_ = 0;
    return s_ >> 1;
  }
  uint32_t Next() {
    s_ = Advance(s_, skipped_);
    made_ += skipped_ + 1;
    skipped_ = 0;
    return NextRandom(s_);
  }
  // Draws since the call began.
  uint64_t Drawn() const { return made_ + skipped_; }

 private:
  uint32_t s_;
  uint64_t skipped_ = 0, made_ = 0;
};

inline bool Blank(unsigned char c) { return c < 0x21; }

// A found word whose keyword choice is left to Spinner::Settle: where its
// value went and the draw of its step, which found() reads with the next.
void Note(Spinner::Recording& recording, LazyRandom& random, size_t at, size_t length) {
  recording.words.push_back({at, length, random.Drawn()});
  random.Skip();  // the second draw
}

// Keys looked up together in a run of double-byte characters.
constexpr size_t kBatch = 32;
constexpr size_t kNone = ~size_t{0};
// A table whose bitmap is bigger than this (in words) no longer sits in the
// nearest caches: the next run is gathered ahead.
constexpr uint64_t kPipelineFilterWords = 8192;

}  // namespace

uint32_t SpinRandom() { return NextRandom(tRandState); }

void ResetSpinRandom() { tRandState = kSeed; }

Spinner::Spinner(std::string_view keywords, bool insertKeywords, WordLookup& lookup)
    : pieces_(KeywordPieces(keywords)), switch_(insertKeywords ? Switch::On : Switch::Off), lookup_(lookup) {
  for (const std::string& piece : pieces_) trimmed_.push_back(TrimView(piece));
}

Spinner::Spinner(std::string_view keywords, std::function<bool()> insertKeywords, WordLookup& lookup)
    : pieces_(KeywordPieces(keywords)), switch_(Switch::Ask), ask_(std::move(insertKeywords)), lookup_(lookup) {
  for (const std::string& piece : pieces_) trimmed_.push_back(TrimView(piece));
}

namespace {

// Where Spinner::Run writes: Grow(used, size) gives room for size bytes,
// keeping the first used.
struct StringOut {
  std::string& s;
  size_t Used() const { return s.size(); }
  char* Grow(size_t, size_t size) {
    s.resize(size);
    return s.data();
  }
  void Done(size_t used) { s.resize(used); }
};

struct BufferOut {
  std::unique_ptr<char[]>& buf;
  size_t& size;
  size_t used = 0;
  size_t Used() const { return 0; }
  char* Grow(size_t keep, size_t want) {
    if (want > size) {
      // Not zero-filled: only what is written is ever read.
      std::unique_ptr<char[]> bigger(new char[want]);
      if (keep) std::memcpy(bigger.get(), buf.get(), keep);
      buf = std::move(bigger);
      size = want;
    }
    return buf.get();
  }
  void Done(size_t n) { used = n; }
};

}  // namespace

size_t Spinner::Spin(std::string_view piece, bool last, std::string& out) {
  StringOut o{out};
  return Run(piece, last, o);
}

std::string_view Spinner::Spin(std::string_view piece, bool last, size_t& left) {
  BufferOut o{buf_, bufSize_};
  left = Run(piece, last, o);
  return {buf_.get(), o.used};
}

template <class Out>
size_t Spinner::Run(std::string_view piece, bool last, Out& out) {
  const auto* t = reinterpret_cast<const unsigned char*>(piece.data());
  const size_t n = piece.size();
  // Positions below limit have the whole key of the step in this piece.
  const size_t limit = last ? n : (n >= 3 ? n - 3 : 0);
  // Room for the text as it is and a 16-byte copy beyond it; a value longer
  // than its key makes more room first.
  const size_t base = out.Used();
  size_t size = base + n + 64;
  char* data = out.Grow(base, size);
  char* o = data + base;
  const char* end = data + size;
  const auto room = [&](size_t p, size_t len) {
    if (static_cast<size_t>(end - o) >= n - p + 16 + len) return;
    const size_t at = static_cast<size_t>(o - data);
    size = size + len + (n - p) + size / 2;
    data = out.Grow(at, size);
    o = data + at;
    end = data + size;
  };
  LazyRandom random;
  // What the loop reads at every key, held in locals: the stores into out
  // would make the compiler load members afresh each time.
  const WordTable* table = table_;
  bool tableAsked = tableAsked_;
  const Switch insertSwitch = switch_;
  const uint64_t* pairOk = table ? table->facts().pairOk.data() : nullptr;
  const bool* asciiOk = table ? table->facts().asciiOk : nullptr;
  WordTable::PairProbe probe{};
  if (table) probe = table->Probe();
  const auto pairOkAt = [&pairOk](unsigned lead, unsigned trail) {
    const unsigned i = lead << 8 | trail;
    return (pairOk[i >> 6] >> (i & 63)) & 1u;
  };
  size_t p = 0;
  // The keys at each character of a run of double-byte characters, looked
  // up together before the walk, so that their cache misses overlap rather
  // than wait one after the other.
  struct Batch {
    size_t at;  // the run's first key; kNone: none gathered
    size_t count;
    uint32_t keys[kBatch], word[kBatch];
    uint64_t hash[kBatch];
    uint32_t maybe;  // bit per key that the bitmap lets through
  };
  Batch batches[2];
  batches[0].at = batches[1].at = kNone;
  Batch* pending = &batches[0];
  bool pipelined = probe.any && probe.filterMask >= kPipelineFilterWords;
  const auto gather = [&](Batch& b, size_t from) __attribute__((always_inline)) {
    b.at = from;
    size_t count = 0;
    for (size_t q = from; count < kBatch && q < limit && n - q >= 4; q += 2) {
      const bool pair = pairOkAt(t[q + 2], t[q + 3]);
      // A character and two ASCII bytes (a line's end, a number) is
      // answered from the same table; the run ends behind it.
      if (!pair && !(t[q + 2] < 0x80 && t[q + 3] < 0x80 && asciiOk[t[q + 2]] && asciiOk[t[q + 3]])) break;
      b.keys[count] = WordTable::PairProbe::Key(t + q);
      std::memcpy(&b.word[count++], t + q, 4);
      if (!pair) break;
    }
    b.count = count;
    uint32_t maybe = 0;
    if (probe.any)
      for (size_t i = 0; i < count; ++i) {
        b.hash[i] = WordTable::PairProbe::HashOf(b.keys[i]);
        maybe |= uint32_t{probe.MayHold(b.hash[i])} << i;
      }
    b.maybe = maybe;
    for (uint32_t m = maybe; m; m &= m - 1) probe.Prefetch(b.hash[__builtin_ctz(m)]);
  };
  // A found word: its value (or now and then a keyword) goes in trimmed.
  Recording* const recording = recording_;
  const auto found = [&](std::string_view value, size_t keyLen) {
    // The second draw is made only while the switch is on.
    if (recording && insertSwitch == Switch::On) {
      value = TrimView(value);
      Note(*recording, random, static_cast<size_t>(o - (data + base)), value.size());
    } else if (insertSwitch != Switch::Off && Insert()) {
      const uint32_t r = random.Last();
      if (random.Next() % 50 == 6) {
        // An empty piece (empty list, two spaces in a row) would delete the
        // word: the draw counts as missed and the word's value stays.
        const std::string_view keyword = trimmed_[r % trimmed_.size()];
        if (!keyword.empty()) value = keyword;
        else value = TrimView(value);
      } else {
        value = TrimView(value);
      }
    } else if (value.size() != 4 || Blank(value[0]) || Blank(value[3])) {
      value = TrimView(value);
    }
    if (value.size() > keyLen) room(p, value.size());
    std::memcpy(o, value.data(), value.size());
    o += value.size();
    p += keyLen;
  };
  while (p < limit) {
    const size_t blockEnd = std::min(limit, p + (size_t{1} << 16));
    while (p < blockEnd) {
      // One draw per step, whatever the byte; the piece it picks matters only
      // when a keyword goes in.
      if (t[p] < 0x80) {
        size_t run = 1;
#if defined(__SSE2__)
        if (n - p >= 16) {
          const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + p));
          _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
          const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(v));
          run = high ? static_cast<size_t>(__builtin_ctz(high)) : 16;
        } else {
          *o = static_cast<char>(t[p]);
        }
#else
        *o = static_cast<char>(t[p]);
#endif
        o += run;
        p += run;
        random.Skip(run);
        continue;
      }
      random.Skip();
      if (!tableAsked) {
        // Asked only now: an empty or ASCII-only text never loads the table.
        table = table_ = lookup_.DirectTable();
        tableAsked = tableAsked_ = true;
        if (table) {
          pairOk = table->facts().pairOk.data();
          asciiOk = table->facts().asciiOk;
          probe = table->Probe();
          pipelined = probe.any && probe.filterMask >= kPipelineFilterWords;
        }
      }
      const bool pairFirst = pairOk && n - p >= 4 && pairOkAt(t[p], t[p + 1]);
      if (pairFirst && insertSwitch != Switch::On) {
        // A run of double-byte characters: its keys are looked up together,
        // then written as the walk would take them.
        Batch* b = pending;
        if (b->at != p) {
          b = pending == &batches[0] ? &batches[1] : &batches[0];
          gather(*b, p);
        }
        // The next run's keys are gathered before this one's are resolved,
        // so that its bitmap reads overlap this one's table reads. Its start
        // is guessed (behind this run and the ASCII after it) and used only
        // if the loop gets there.
        pending = b == &batches[0] ? &batches[1] : &batches[0];
        pending->at = kNone;
        if (pipelined && b->count) {
          size_t x = p + 2 * b->count;
          for (const size_t stop = std::min(limit, x + 64); x < stop && t[x] < 0x80;) ++x;
          if (x < limit && n - x >= 4 && t[x] >= 0x80 && pairOkAt(t[x], t[x + 1])) gather(*pending, x);
        }
        const size_t count = b->count;
        if (count) {
          uint32_t* const word = b->word;
          const uint32_t* const keys = b->keys;
          const uint64_t* const hash = b->hash;
          const uint32_t maybe = b->maybe;
          // Keys found with a plain two-character value (its 4 bytes in
          // word), and keys found with anything else.
          uint32_t plain = 0, other = 0;
          for (uint32_t m = maybe; m; m &= m - 1) {
            const unsigned i = static_cast<unsigned>(__builtin_ctz(m));
            const std::string_view v = probe.FindFrom(keys[i], hash[i]);
            if (v.empty()) continue;
            if (insertSwitch == Switch::Off && v.size() == 4 && !Blank(v[0]) && !Blank(v[3])) {
              std::memcpy(&word[i], v.data(), 4);
              plain |= uint32_t{1} << i;
            } else {
              other |= uint32_t{1} << i;
            }
          }
          if (!other) {
            // The walk takes a step at each key but the one after a found
            // word: the keys it skips are those behind an odd number of
            // found keys in a row (the carry of a subtraction finds them).
            constexpr uint64_t kOdd = 0xAAAAAAAAAAAAAAAAull;
            const uint64_t h = plain;
            const uint64_t skipped = ((((h << 1) | kOdd) - h) ^ kOdd) ^ h;
            const uint32_t taken = static_cast<uint32_t>(~skipped) & static_cast<uint32_t>((uint64_t{1} << count) - 1);
            const uint32_t words = plain & taken;
            // The run comes out as it went in, the found words written over
            // their keys; a found last key takes the two bytes behind it too.
            const size_t len = 2 * count + 2 * ((words >> (count - 1)) & 1);
            std::memcpy(o, t + p, len);
            for (uint32_t m = words; m; m &= m - 1) {
              const unsigned i = static_cast<unsigned>(__builtin_ctz(m));
              std::memcpy(o + 2 * i, &word[i], 4);
            }
            o += len;
            p += len;
            // One draw per step; the first step's was counted above.
            random.Skip(static_cast<uint64_t>(__builtin_popcount(taken)) - 1);
            continue;
          }
          // Some found word needs found(): the walk one key at a time, each
          // step 2 (not found: the character), 4 (a plain two-character
          // value) or 0 (anything else).
          uint8_t step[kBatch];
          for (size_t i = 0; i < count; ++i)
            step[i] = static_cast<uint8_t>((plain >> i & 1) ? 4 : (other >> i & 1) ? 0 : 2);
          // One draw per step: the first step's was counted above, the
          // others' are counted here, before a found word may read them.
          size_t i = 0, draws = 0;
          while (i < count) {
            const unsigned k = step[i];
            if (k) {
              std::memcpy(o, &word[i], 4);
              o += k;
              p += k;
              i += k >> 1;
            } else {
              random.Skip(draws);
              draws = 0;
              found(probe.Find(t + p), 4);
              i += 2;
            }
            ++draws;
          }
          random.Skip(draws - 1);
          continue;
        }
      }
      std::string_view value;
      const size_t keyLen = std::min<size_t>(4, n - p);
      if (pairFirst && pairOkAt(t[p + 2], t[p + 3])) {
        // With keywords going in, every found word takes its draws and the
        // walk would gain nothing: one key at a time.
        value = probe.Find(t + p);
        if (insertSwitch == Switch::On && value.size() == 4 && !Blank(value[0]) && !Blank(value[3])) {
          // What found() does with the switch on, for the common value.
          if (recording) {
            Note(*recording, random, static_cast<size_t>(o - (data + base)), 4);
            std::memcpy(o, value.data(), 4);
            o += 4;
            p += 4;
            continue;
          }
          const uint32_t r = random.Last();
          if (random.Next() % 50 == 6 && !trimmed_[r % trimmed_.size()].empty()) {
            value = trimmed_[r % trimmed_.size()];
            if (value.size() > 4) room(p, value.size());
          }
          std::memcpy(o, value.data(), value.size());
          o += value.size();
          p += 4;
          continue;
        }
      } else if (!lookup_.Find(piece.substr(p, keyLen), value)) {
        // A failed lookup costs this position one byte.
        *o++ = static_cast<char>(t[p]);
        ++p;
        continue;
      }
      if (value.empty()) {
        // Not found: the character is copied (the one byte left at the end).
        if (n - p >= 2) {
          std::memcpy(o, t + p, 2);
          o += 2;
          p += 2;
        } else {
          *o++ = static_cast<char>(t[p++]);
        }
        continue;
      }
      found(value, keyLen);
    }
    lookup_.CheckCancel();
  }
  out.Done(static_cast<size_t>(o - data));
  if (recording) recording->draws = random.Drawn();
  return n - p;
}

std::string_view Spinner::SpinRecording(std::string_view piece, bool last, size_t& left, Recording& recording) {
  recording.words.clear();
  recording.draws = 0;
  // However the call ends: no recording, and the random source as it was.
  struct Restore {
    Recording*& recording;
    const uint32_t state = tRandState;
    ~Restore() {
      recording = nullptr;
      tRandState = state;
    }
  } restore{recording_};
  recording_ = &recording;
  return Spin(piece, last, left);
}

void Spinner::Settle(std::string_view recorded, const Recording& recording,
                     const std::function<void(std::string_view)>& write) const {
  const uint32_t start = tRandState;
  size_t at = 0;
  uint32_t state = start;
  uint64_t drawn = 0;
  for (const Recording::Word& w : recording.words) {
    // The draws found() makes: the step's own, then one more. Found words
    // lie a few draws apart: a short jump from the one before.
    state = Advance(state, w.draw - drawn);
    drawn = w.draw;
    const uint32_t r = state >> 1;
    uint32_t next = state;
    if (NextRandom(next) % 50 != 6) continue;
    const std::string_view keyword = trimmed_[r % trimmed_.size()];
    if (keyword.empty()) continue;
    write(recorded.substr(at, w.at - at));
    write(keyword);
    at = w.at + w.length;
  }
  write(recorded.substr(at));
  tRandState = Advance(start, recording.draws);
}

std::string SpinText(std::string_view text, std::string_view keywords,
                     const std::function<bool()>& insertKeywords, WordLookup& lookup) {
  Spinner spinner(keywords, insertKeywords, lookup);
  std::string out;
  spinner.Spin(text, true, out);
  return out;
}

}  // namespace moling
