#include "spin/WordTable.h"

#include <sqlite3.h>
#include <strings.h>

#include "database/Database.h"
#include "text/Gbk.h"

namespace moling {

// What the GBK conversions do, learnt once from the conversion functions
// themselves, so the direct path never guesses.
struct CodecFacts {
  // Double-byte character (lead << 8 | trail) that decodes to one BMP code
  // point and encodes back to the same two bytes.
  std::vector<uint64_t> pairOk = std::vector<uint64_t>(65536 / 64, 0);
  // ASCII byte that decodes to itself and back.
  bool asciiOk[128] = {};
  // Lead byte that the decoder drops when it ends the text.
  bool dropsAtEnd[256] = {};
  // BMP code point -> its double-byte character (0: none known).
  std::vector<uint16_t> toGbk = std::vector<uint16_t>(65536, 0);

  bool PairOk(unsigned lead, unsigned trail) const {
    const unsigned i = lead << 8 | trail;
    return (pairOk[i >> 6] >> (i & 63)) & 1u;
  }
};

namespace {

// Strict UTF-8: shortest forms only, no surrogates. Advances p on success.
bool NextCodePoint(const unsigned char*& p, const unsigned char* e, uint32_t& cp) {
  const unsigned c = *p;
  if (c < 0x80) {
    cp = c;
    ++p;
    return true;
  }
  if (c >= 0xC2 && c <= 0xDF) {
    if (e - p < 2 || (p[1] & 0xC0) != 0x80) return false;
    cp = (c & 0x1Fu) << 6 | (p[1] & 0x3Fu);
    p += 2;
    return true;
  }
  if (c >= 0xE0 && c <= 0xEF) {
    if (e - p < 3 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80) return false;
    if (c == 0xE0 && p[1] < 0xA0) return false;  // overlong
    if (c == 0xED && p[1] >= 0xA0) return false;  // surrogate
    cp = (c & 0x0Fu) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu);
    p += 3;
    return true;
  }
  return false;  // beyond the BMP or invalid: not in the tables anyway
}

CodecFacts BuildFacts() {
  CodecFacts f;
  for (unsigned c = 0; c < 0x80; ++c) {
    const std::string s(1, static_cast<char>(c));
    f.asciiOk[c] = GbkToUtf8(s) == s && Utf8ToGbk(s) == s;
  }
  for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
    for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
      if (trail == 0x7F) continue;
      const std::string k{static_cast<char>(lead), static_cast<char>(trail)};
      const std::string u = GbkToUtf8(k);
      const auto* p = reinterpret_cast<const unsigned char*>(u.data());
      const auto* e = p + u.size();
      uint32_t cp = 0;
      if (u.empty() || !NextCodePoint(p, e, cp) || p != e) continue;
      if (cp < 0x80 || cp == 0xFFFD || f.toGbk[cp] != 0) continue;
      if (Utf8ToGbk(u) != k) continue;
      const unsigned i = lead << 8 | trail;
      f.pairOk[i >> 6] |= uint64_t{1} << (i & 63);
      f.toGbk[cp] = static_cast<uint16_t>(i);
    }
  }
  const std::string ah = "\xB0\xA1";
  const std::string ahUtf8 = GbkToUtf8(ah);
  for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
    const char l = static_cast<char>(lead);
    f.dropsAtEnd[lead] = GbkToUtf8(std::string(1, l)).empty() && GbkToUtf8(std::string("a") + l) == "a" &&
                         GbkToUtf8(ah + l) == ahUtf8;
  }
  return f;
}

const CodecFacts& Facts() {
  static const CodecFacts facts = BuildFacts();
  return facts;
}

// Utf8ToGbk through the tables; false when some part of the text is not
// covered by them (the caller then uses Utf8ToGbk itself).
bool TableToGbk(const CodecFacts& f, std::string_view utf8, std::string& out) {
  out.clear();
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const auto* e = p + utf8.size();
  while (p < e) {
    uint32_t cp = 0;
    if (!NextCodePoint(p, e, cp)) return false;
    if (cp < 0x80) {
      if (!f.asciiOk[cp]) return false;
      out += static_cast<char>(cp);
    } else {
      const uint16_t g = f.toGbk[cp];
      if (g == 0) return false;
      out += static_cast<char>(g >> 8);
      out += static_cast<char>(g & 0xFF);
    }
  }
  return true;
}

std::string_view ColumnText(sqlite3_stmt* st, int col) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
  if (!p) return {};
  return {p, static_cast<size_t>(sqlite3_column_bytes(st, col))};
}

struct Db {
  sqlite3* h = nullptr;
  ~Db() { sqlite3_close_v2(h); }
};
struct Stmt {
  sqlite3_stmt* st = nullptr;
  ~Stmt() { sqlite3_finalize(st); }
};

}  // namespace

namespace {
int ShiftFor(size_t cap) {
  int shift = 64;
  for (size_t c = cap; c > 1; c >>= 1) --shift;
  return shift;
}
}  // namespace

void WordTable::Reserve(size_t entries) {
  size_t cap = 16;
  while (cap < entries * 2) cap <<= 1;
  if (cap <= slots_.size()) return;
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(cap, Slot{});
  mask_ = cap - 1;
  shift_ = ShiftFor(cap);
  for (const Slot& s : old) {
    if (!s.klen1) continue;
    uint64_t i = Hash(uint64_t{s.klen1} << 32 | s.key) >> shift_;
    while (slots_[i].klen1) i = (i + 1) & mask_;
    slots_[i] = s;
  }
}

void WordTable::Insert(std::string_view gbkKey, std::string_view value) {
  if ((used_ + 1) * 2 > slots_.size()) Reserve(used_ + 1);
  const uint64_t packed = Pack(gbkKey);
  const auto key = static_cast<uint32_t>(packed);
  const auto klen1 = static_cast<uint8_t>(packed >> 32);
  uint64_t i = Hash(packed) >> shift_;
  while (slots_[i].klen1) {
    if (slots_[i].klen1 == klen1 && slots_[i].key == key) return;  // an earlier row won
    i = (i + 1) & mask_;
  }
  Slot& s = slots_[i];
  s.key = key;
  s.klen1 = klen1;
  if (value.size() <= sizeof s.v.bytes) {
    s.inl = 1;
    s.ilen = static_cast<uint16_t>(value.size());
    value.copy(s.v.bytes, value.size());
  } else {
    s.v.far.off = static_cast<uint32_t>(values_.size());
    s.v.far.len = static_cast<uint32_t>(value.size());
    values_.append(value);
  }
  ++used_;
}

std::string_view WordTable::SlotValue(const Slot& s) const {
  if (s.inl) return {s.v.bytes, s.ilen};
  return std::string_view(values_).substr(s.v.far.off, s.v.far.len);
}

void WordTable::Compact() {
  size_t quads = 0;
  for (const Slot& s : slots_) quads += s.klen1 == 5 && s.key != 0;
  size_t cap = 16;
  while (cap * 3 < quads * 4) cap <<= 1;  // at most 3/4 full
  quad_.assign(cap, Quad{});
  quadMask_ = cap - 1;
  quadShift_ = ShiftFor(cap);
  quadFar_.assign((cap + 63) / 64, 0);
  size_t bits = 4096;
  while (bits < quads * 12 && bits < (size_t{1} << 24)) bits <<= 1;
  filter_.assign(bits / 64, 0);
  filterMask_ = bits - 1;

  std::vector<Slot> rest;
  std::string farValues;
  for (const Slot& s : slots_) {
    if (!s.klen1) continue;
    if (s.klen1 != 5 || s.key == 0) {
      rest.push_back(s);
      continue;
    }
    const uint64_t h = Hash(s.key);
    uint64_t i = h >> quadShift_;
    while (quad_[i].key) i = (i + 1) & quadMask_;
    Quad& q = quad_[i];
    q.key = s.key;
    const std::string_view v = SlotValue(s);
    if (v.size() == 4) {
      v.copy(q.v.bytes, 4);
    } else {
      q.v.index = static_cast<uint32_t>(far_.size());
      far_.emplace_back(static_cast<uint32_t>(values_.size() + farValues.size()), static_cast<uint32_t>(v.size()));
      farValues.append(v);
      quadFar_[i >> 6] |= uint64_t{1} << (i & 63);
    }
    const uint64_t b = (h >> 20) & filterMask_;
    filter_[b >> 6] |= uint64_t{1} << (b & 63);
  }
  values_ += farValues;
  values_.shrink_to_fit();
  far_.shrink_to_fit();
  slots_.clear();
  used_ = 0;
  Reserve(rest.size());
  for (const Slot& s : rest) {
    uint64_t i = Hash(uint64_t{s.klen1} << 32 | s.key) >> shift_;
    while (slots_[i].klen1) i = (i + 1) & mask_;
    slots_[i] = s;
    ++used_;
  }
}

std::string_view WordTable::Get(std::string_view gbkKey) const {
  if (gbkKey.size() == 4 && !quad_.empty()) {
    const uint32_t key = Key4(gbkKey);
    if (key != 0) {
      const uint64_t h = Hash(key);
      if (!MayHold(h)) return {};
      uint64_t i = h >> quadShift_;
      for (;;) {
        const Quad& q = quad_[i];
        if (q.key == key) {
          if ((quadFar_[i >> 6] >> (i & 63)) & 1) {
            const auto& [off, len] = far_[q.v.index];
            return std::string_view(values_).substr(off, len);
          }
          return {q.v.bytes, 4};
        }
        if (!q.key) return {};
        i = (i + 1) & quadMask_;
      }
    }
  }
  if (slots_.empty()) return {};
  const uint64_t packed = Pack(gbkKey);
  const auto key = static_cast<uint32_t>(packed);
  const auto klen1 = static_cast<uint8_t>(packed >> 32);
  uint64_t i = Hash(packed) >> shift_;
  for (;;) {
    const Slot& s = slots_[i];
    if (s.klen1 == klen1 && s.key == key) return SlotValue(s);
    if (!s.klen1) return {};
    i = (i + 1) & mask_;
  }
}

WordTable::WordTable() : facts_(&Facts()) {}

bool WordTable::FindDirect(std::string_view key, std::string_view& value) const {
  const CodecFacts& f = *facts_;
  const auto* k = reinterpret_cast<const unsigned char*>(key.data());
  const size_t n = key.size();
  // The common key: two double-byte characters.
  if (n == 4 && f.PairOk(k[0], k[1]) && f.PairOk(k[2], k[3])) {
    value = Get(key);
    return true;
  }
  if (n > 4) return false;
  size_t i = 0;
  while (i < n) {
    const unsigned c = k[i];
    if (c < 0x80) {
      if (!f.asciiOk[c]) return false;
      ++i;
    } else if (c >= 0x81 && c <= 0xFE) {
      if (i + 1 < n) {
        if (!f.PairOk(c, k[i + 1])) return false;
        i += 2;
      } else {
        // A lead byte ending the key is either dropped by the decoder (the
        // key means the bytes before it) or becomes U+FFFD, which no GBK word
        // holds: then only rows kept by their UTF-8 bytes can match.
        if (f.dropsAtEnd[c]) {
          value = Get(key.substr(0, i));
          return true;
        }
        if (!others_.empty()) return false;
        value = {};
        return true;
      }
    } else {
      return false;  // 0x80, 0xFF
    }
  }
  value = Get(key);
  return true;
}

std::string_view WordTable::FindConverted(std::string_view key) const {
  // Exactly the comparison LookupWord makes: UTF-8 of the key against a.
  const std::string u = GbkToUtf8(key);
  if (auto it = others_.find(u); it != others_.end()) return it->second;
  const std::string g = Utf8ToGbk(u);
  if (g.size() <= 4 && GbkToUtf8(g) == u) return Get(g);
  return {};
}

size_t WordTable::MemoryBytes() const {
  size_t bytes = slots_.capacity() * sizeof(Slot) + quad_.capacity() * sizeof(Quad) + quadFar_.capacity() * 8 +
                 far_.capacity() * 8 + filter_.capacity() * 8 + values_.capacity();
  for (const auto& [a, b] : others_) bytes += 64 + a.capacity() + b.capacity();
  return bytes + others_.bucket_count() * sizeof(void*);
}

WordTable::LoadResult WordTable::Load(const std::string& path) {
  LoadResult r;
  Db db;
  if (sqlite3_open_v2(path.c_str(), &db.h, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    r.error = path + ": " + (db.h ? sqlite3_errmsg(db.h) : "cannot open");
    return r;
  }
  sqlite3_busy_timeout(db.h, 5000);
  StrictIdentifiers(db.h);
  {
    // If the statement LookupWord runs cannot be prepared, no lookup can work.
    Stmt probe;
    if (sqlite3_prepare_v2(db.h, "select \"b\" from \"data1\" where \"a\" = ?1 order by rowid limit 1", -1,
                           &probe.st, nullptr) != SQLITE_OK) {
      r.error = path + ": " + sqlite3_errmsg(db.h);
      return r;
    }
  }
  // The mirror compares UTF-8 bytes; other encodings or collations compare
  // differently, so those files are looked up key by key.
  {
    Stmt enc;
    if (sqlite3_prepare_v2(db.h, "pragma encoding", -1, &enc.st, nullptr) != SQLITE_OK ||
        sqlite3_step(enc.st) != SQLITE_ROW || ColumnText(enc.st, 0) != "UTF-8") {
      r.status = Status::Unusable;
      return r;
    }
  }
  const char* collation = nullptr;
  if (sqlite3_table_column_metadata(db.h, "main", "data1", "a", nullptr, &collation, nullptr, nullptr, nullptr) !=
          SQLITE_OK ||
      !collation || strcasecmp(collation, "BINARY") != 0) {
    r.status = Status::Unusable;
    return r;
  }

  const CodecFacts& f = Facts();
  auto table = std::make_shared<WordTable>();
  Stmt scan;
  if (sqlite3_prepare_v2(db.h, "select \"a\", \"b\" from \"data1\" order by rowid", -1, &scan.st, nullptr) !=
      SQLITE_OK) {
    r.error = path + ": " + sqlite3_errmsg(db.h);
    return r;
  }
  std::string g, v;
  int rc;
  while ((rc = sqlite3_step(scan.st)) == SQLITE_ROW) {
    // Only text can equal the text key (a number or blob never does).
    ++table->rows_;
    if (sqlite3_column_type(scan.st, 0) != SQLITE_TEXT) continue;
    const std::string_view a = ColumnText(scan.st, 0);
    bool roundTrip = TableToGbk(f, a, g);
    if (!roundTrip) {
      g = Utf8ToGbk(a);
      roundTrip = GbkToUtf8(g) == a;
    }
    const std::string_view b = ColumnText(scan.st, 1);
    if (!TableToGbk(f, b, v)) v = Utf8ToGbk(b);
    if (roundTrip && g.size() <= 4) table->Insert(g, v);
    else table->others_.emplace(std::string(a), v);
  }
  if (rc != SQLITE_DONE) {
    r.error = path + ": " + sqlite3_errmsg(db.h);
    return r;
  }
  table->Compact();
  r.status = Status::Ready;
  r.table = std::move(table);
  return r;
}

// ---------------------------------------------------------------------------

FastLookup::FastLookup(Query& q) : q_(q) {}

FastLookup::FastLookup(Query& q, std::shared_ptr<const WordTable> table) : q_(q) {
  if (table) {
    table_ = std::move(table);
    status_ = WordTable::Status::Ready;
    loaded_ = true;
  }
}

WordTable::Status FastLookup::Load() {
  if (!loaded_) {
    WordTable::LoadResult r = WordTable::Load(q_.path());
    status_ = r.status;
    table_ = std::move(r.table);
    error_ = std::move(r.error);
    loaded_ = true;
  }
  return status_;
}

namespace {
// Keys kept from the converting and per-key paths, at most; beyond that they
// are worked out again each time.
constexpr size_t kMaxKept = 1 << 20;
}  // namespace

bool FastLookup::Find(std::string_view key, std::string_view& value) {
  if (cancelled_ && ++sinceCheck_ >= 4096) {
    sinceCheck_ = 0;
    if (cancelled_()) throw SpinCancelled();
  }
  if (!loaded_) Load();
  if (status_ == WordTable::Status::Ready && table_->FindDirect(key, value)) return true;
  return FindSlow(key, value);
}

bool FastLookup::FindSlow(std::string_view key, std::string_view& value) {
  const std::string k(key);
  switch (status_) {
    case WordTable::Status::Ready: {
      if (auto it = converted_.find(k); it != converted_.end()) {
        value = it->second;
        return true;
      }
      value = table_->FindConverted(key);
      if (converted_.size() < kMaxKept) converted_.emplace(k, value);
      return true;
    }
    case WordTable::Status::Unusable: {
      if (auto it = answered_.find(k); it != answered_.end()) {
        value = it->second;
        return true;
      }
      std::string v;
      try {
        v = q_.LookupWord(key);
      } catch (...) {
        return false;  // an error is not an answer: ask again next time
      }
      if (answered_.size() >= kMaxKept) answered_.clear();
      value = answered_.emplace(k, std::move(v)).first->second;
      return true;
    }
    case WordTable::Status::Failed:
      break;
  }
  return false;
}

std::string FastLookup::Lookup(std::string_view key) {
  if (!loaded_) Load();
  if (status_ == WordTable::Status::Unusable) return q_.LookupWord(key);
  std::string_view v;
  if (!Find(key, v)) throw DbError(error_.empty() ? "word table unavailable" : error_);
  return std::string(v);
}

}  // namespace moling
