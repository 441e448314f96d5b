#include "spin/WordTable.h"

#include <sqlite3.h>
#include <strings.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "database/Database.h"
#include "text/Gbk.h"

namespace moling {

namespace {

std::string_view ColumnText(sqlite3_stmt* st, int col) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
  if (!p) return {};
  return {p, static_cast<size_t>(sqlite3_column_bytes(st, col))};
}

// The common text of a row, two characters of three UTF-8 bytes each, as
// GBK: what TableUtf8ToGbk gives for it, without the general loop.
bool TwoCharsToGbk(const CodecFacts& f, std::string_view utf8, char out[4]) {
  if (utf8.size() != 6) return false;
  // What NextBmpCodePoint takes of a three-byte character, without its loop.
  const auto three = [](const unsigned char* q) -> uint32_t {
    if ((q[0] & 0xF0) != 0xE0 || (q[1] & 0xC0) != 0x80 || (q[2] & 0xC0) != 0x80) return 0;
    const uint32_t cp = (q[0] & 0x0Fu) << 12 | (q[1] & 0x3Fu) << 6 | (q[2] & 0x3Fu);
    return cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF) ? 0 : cp;  // overlong, surrogate
  };
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const uint32_t c1 = three(p), c2 = three(p + 3);
  if (!c1 || !c2) return false;
  const uint16_t g1 = f.toGbk[c1], g2 = f.toGbk[c2];
  if (!g1 || !g2) return false;
  out[0] = static_cast<char>(g1 >> 8);
  out[1] = static_cast<char>(g1 & 0xFF);
  out[2] = static_cast<char>(g2 >> 8);
  out[3] = static_cast<char>(g2 & 0xFF);
  return true;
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
constexpr size_t kHugePage = size_t{2} << 20;
}  // namespace

void* HugePageAlloc(size_t bytes) {
  if (bytes < kHugePage) return ::operator new(bytes);
  // Mapped with room to spare, then trimmed to whole 2 MB pages.
  const size_t whole = (bytes + kHugePage - 1) & ~(kHugePage - 1);
  void* m = ::mmap(nullptr, whole + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) throw std::bad_alloc();
  const auto at = (reinterpret_cast<uintptr_t>(m) + kHugePage - 1) & ~uintptr_t{kHugePage - 1};
  const size_t head = at - reinterpret_cast<uintptr_t>(m);
  if (head) ::munmap(m, head);
  if (kHugePage - head) ::munmap(reinterpret_cast<char*>(at) + whole, kHugePage - head);
  ::madvise(reinterpret_cast<void*>(at), whole, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(at);
}

void HugePageFree(void* p, size_t bytes) {
  if (bytes < kHugePage) return ::operator delete(p);
  ::munmap(p, (bytes + kHugePage - 1) & ~(kHugePage - 1));
}

int WordTable::ShiftFor(size_t cap) {
  int shift = 64;
  for (size_t c = cap; c > 1; c >>= 1) --shift;
  return shift;
}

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
  if (gbkKey.size() == 4 && Key4(gbkKey) != 0) return InsertQuad(Key4(gbkKey), value);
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

namespace {
// Capacity of the 4-byte table for n keys: at most 3/4 full.
size_t QuadCapacity(size_t n) {
  size_t cap = 16;
  while (cap * 3 < n * 4) cap <<= 1;
  return cap;
}
}  // namespace

void WordTable::ResizeQuads(size_t cap) {
  auto old = std::move(quad_);
  quad_.assign(cap, Quad{});
  quadMask_ = cap - 1;
  quadShift_ = ShiftFor(cap);
  for (size_t j = 0; j < old.size(); ++j) {
    if (!old[j].key) continue;
    uint64_t i = Hash(old[j].key) >> quadShift_;
    while (quad_[i].key) i = (i + 1) & quadMask_;
    quad_[i] = old[j];
  }
}

void WordTable::InsertQuad(uint32_t key, std::string_view value) {
  if ((quadUsed_ + 1) * 4 > quad_.size() * 3) ResizeQuads(QuadCapacity(quadUsed_ + 1) * 2);
  uint64_t i = Hash(key) >> quadShift_;
  while (quad_[i].key) {
    if (quad_[i].key == key) return;  // an earlier row won
    i = (i + 1) & quadMask_;
  }
  Quad& q = quad_[i];
  if (value.size() == 4 && static_cast<unsigned char>(value[0]) != kFarMark) {
    value.copy(q.v.bytes, 4);
  } else {
    if (far_.size() >= kMaxFar) {
      tooManyFar_ = true;
      return;
    }
    const auto index = static_cast<uint32_t>(far_.size());
    q.v.bytes[0] = static_cast<char>(kFarMark);
    q.v.bytes[1] = static_cast<char>(index & 0xFF);
    q.v.bytes[2] = static_cast<char>(index >> 8 & 0xFF);
    q.v.bytes[3] = static_cast<char>(index >> 16);
    far_.push_back(Far{static_cast<uint32_t>(values_.size()), static_cast<uint32_t>(value.size())});
    values_.append(value);
  }
  q.key = key;
  ++quadUsed_;
}

std::string_view WordTable::SlotValue(const Slot& s) const {
  if (s.inl) return {s.v.bytes, s.ilen};
  return t_.values.substr(s.v.far.off, s.v.far.len);
}

void WordTable::Finish() {
  // The table was sized for every row; rows of other keys or repeated keys
  // leave it emptier than it need be.
  if (QuadCapacity(quadUsed_) < quad_.size()) ResizeQuads(QuadCapacity(quadUsed_));
  size_t words = 64;
  while (words * 8 < quadUsed_ && words < (size_t{1} << 18)) words <<= 1;
  filter_.assign(words, 0);
  filterMask_ = words - 1;
  for (const Quad& q : quad_) {
    if (!q.key) continue;
    const uint64_t h = Hash(q.key);
    filter_[(h >> 20) & filterMask_] |= FilterBits(h);
  }
  values_.shrink_to_fit();
  size_t nFar = 1;
  while (nFar < far_.size()) nFar <<= 1;
  far_.resize(nFar);
  far_.shrink_to_fit();
  farMask_ = static_cast<uint32_t>(nFar - 1);
  t_ = Tables{slots_.data(), slots_.size(), quad_.data(), quad_.size(), far_.data(),
              far_.size(),   filter_.data(), filter_.size(), values_};
}

void WordTable::SetShapes() {
  const auto pow2 = [](size_t n) { return n && !(n & (n - 1)); };
  if (pow2(t_.nSlots)) {
    mask_ = t_.nSlots - 1;
    shift_ = ShiftFor(t_.nSlots);
  }
  if (pow2(t_.nQuad)) {
    quadMask_ = t_.nQuad - 1;
    quadShift_ = ShiftFor(t_.nQuad);
  }
  if (pow2(t_.nFilter)) filterMask_ = t_.nFilter - 1;
  if (pow2(t_.nFar)) farMask_ = static_cast<uint32_t>(t_.nFar - 1);
}

std::string_view WordTable::Get(std::string_view gbkKey) const {
  if (gbkKey.size() == 4 && Key4(gbkKey) != 0)
    return FindPairs(reinterpret_cast<const unsigned char*>(gbkKey.data()));
  if (!t_.nSlots) return {};
  const uint64_t packed = Pack(gbkKey);
  const auto key = static_cast<uint32_t>(packed);
  const auto klen1 = static_cast<uint8_t>(packed >> 32);
  uint64_t i = Hash(packed) >> shift_;
  for (;;) {
    const Slot& s = t_.smallSlots[i];
    if (s.klen1 == klen1 && s.key == key) return SlotValue(s);
    if (!s.klen1) return {};
    i = (i + 1) & mask_;
  }
}

WordTable::WordTable() : facts_(&GbkFacts()) {}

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
  size_t bytes = slots_.capacity() * sizeof(Slot) + quad_.capacity() * sizeof(Quad) +
                 far_.capacity() * sizeof(Far) + filter_.capacity() * 8 + values_.capacity() + mappedBytes_;
  for (const auto& [a, b] : others_) bytes += 64 + a.capacity() + b.capacity();
  return bytes + others_.bucket_count() * sizeof(void*);
}

WordTable::LoadResult WordTable::Load(const std::string& path, const LoadOptions& options) {
  LoadResult r;
  // The file as it was before the connection opened it: a file renamed into
  // its place meanwhile shows as a change, and the cache is not used.
  CacheKey before;
  const bool statted = options.cache && StatKey(path, before);
  Db db;
  if (sqlite3_open_v2(path.c_str(), &db.h, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    r.error = path + ": " + (db.h ? sqlite3_errmsg(db.h) : "cannot open");
    return r;
  }
  sqlite3_busy_timeout(db.h, 5000);
  StrictIdentifiers(db.h);
  // The whole table is read: mapped pages spare a copy of each one.
  sqlite3_exec(db.h, "pragma mmap_size = 1073741824", nullptr, nullptr, nullptr);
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

  // One read transaction, held from its first read to the last row: no
  // write lands between the cache key, the count and the rows.
  const bool reading = sqlite3_exec(db.h, "begin; select count(*) from sqlite_schema", nullptr, nullptr, nullptr) ==
                           SQLITE_OK &&
                       !sqlite3_get_autocommit(db.h);
  CacheKey key;
  const bool keyed = statted && reading && KeyOf(db.h, path, before, key);
  const std::string cachePath = keyed ? CachePath(path) : std::string();
  // A cache that matches was made from these very rows (and only if they
  // were enough): no need to count them first.
  if (keyed) {
    if (auto cached = ReadCache(cachePath, key)) {
      r.status = Status::Ready;
      r.table = std::move(cached);
      r.fromCache = true;
      return r;
    }
  }
  // Sized for every row up front, so that nothing moves while loading: the
  // highest rowid is the row count of a table that never lost rows, found
  // without a scan; bounded by what the file can hold, and trimmed at the end.
  sqlite3_int64 count = -1;
  {
    Stmt st;
    if (sqlite3_prepare_v2(db.h, "select max(rowid) from \"data1\"", -1, &st.st, nullptr) == SQLITE_OK &&
        sqlite3_step(st.st) == SQLITE_ROW)
      count = sqlite3_column_int64(st.st, 0);
    sqlite3_int64 fileBytes = -1;
    if (sqlite3_file* file = nullptr;
        sqlite3_file_control(db.h, "main", SQLITE_FCNTL_FILE_POINTER, &file) == SQLITE_OK && file && file->pMethods)
      file->pMethods->xFileSize(file, &fileBytes);
    if (fileBytes >= 0) count = std::min(count, fileBytes / 16);
  }
  const CodecFacts& f = GbkFacts();
  auto table = std::make_shared<WordTable>();
  if (count > 0 && count < (sqlite3_int64{1} << 31)) table->ResizeQuads(QuadCapacity(static_cast<size_t>(count)));
  Stmt scan;
  if (sqlite3_prepare_v2(db.h, "select \"a\", \"b\" from \"data1\" order by rowid", -1, &scan.st, nullptr) !=
      SQLITE_OK) {
    r.error = path + ": " + sqlite3_errmsg(db.h);
    return r;
  }
  // 4-byte keys wait a few rows in a ring while their slot is fetched into
  // the cache; they are inserted in row order, so the earliest row still wins.
  constexpr size_t kAhead = 16;
  struct Pending {
    uint32_t key = 0;
    char four[4];      // the value, when it is two characters (nearly always)
    bool isFour = false;
    std::string value;  // else
    std::string_view Value() const { return isFour ? std::string_view(four, 4) : std::string_view(value); }
  };
  Pending ring[kAhead];
  size_t pending = 0, oldest = 0;
  std::string g, v;
  int rc;
  while ((rc = sqlite3_step(scan.st)) == SQLITE_ROW) {
    // Only text can equal the text key (a number or blob never does).
    ++table->rows_;
    if (sqlite3_column_type(scan.st, 0) != SQLITE_TEXT) continue;
    const std::string_view a = ColumnText(scan.st, 0);
    char key[4], four[4];
    const bool keyFour = TwoCharsToGbk(f, a, key);
    bool roundTrip = true;
    if (!keyFour) {
      g.clear();
      roundTrip = TableUtf8ToGbk(f, a, g);
      if (!roundTrip) {
        g = Utf8ToGbk(a);
        roundTrip = GbkToUtf8(g) == a;
      }
    }
    const std::string_view b = ColumnText(scan.st, 1);
    const bool valueFour = TwoCharsToGbk(f, b, four);
    if (!valueFour) {
      v.clear();
      if (!TableUtf8ToGbk(f, b, v)) v = Utf8ToGbk(b);
    }
    const std::string_view value = valueFour ? std::string_view(four, 4) : std::string_view(v);
    if (keyFour || (roundTrip && g.size() == 4 && Key4(g) != 0)) {
      if (pending == kAhead) {
        table->InsertQuad(ring[oldest].key, ring[oldest].Value());
        oldest = (oldest + 1) % kAhead;
        --pending;
      }
      Pending& p = ring[(oldest + pending) % kAhead];
      p.key = keyFour ? Key4(std::string_view(key, 4)) : Key4(g);
      p.isFour = valueFour;
      if (valueFour) std::memcpy(p.four, four, 4);
      else p.value.assign(v);
      table->PrefetchQuad(p.key);
      ++pending;
    } else if (roundTrip && g.size() <= 4) {
      table->Insert(g, value);
    } else {
      table->others_.emplace(std::string(a), value);
    }
  }
  for (; pending > 0; --pending, oldest = (oldest + 1) % kAhead)
    table->InsertQuad(ring[oldest].key, ring[oldest].Value());
  if (rc != SQLITE_DONE) {
    r.error = path + ": " + sqlite3_errmsg(db.h);
    return r;
  }
  if (table->tooManyFar_) {
    r.status = Status::Unusable;
    return r;
  }
  table->Finish();
  if (keyed && table->rows_ >= options.cacheMinRows) table->WriteCache(cachePath, key);
  r.status = Status::Ready;
  r.table = std::move(table);
  return r;
}

// ---------------------------------------------------------------------------

FastLookup::FastLookup(DbConnection& q) : q_(q) {}

FastLookup::FastLookup(DbConnection& q, std::shared_ptr<const WordTable> table) : q_(q) {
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

const WordTable* FastLookup::DirectTable() {
  if (!loaded_) Load();
  return status_ == WordTable::Status::Ready ? table_.get() : nullptr;
}

void FastLookup::CheckCancel() {
  if (cancelled_ && cancelled_()) throw SpinCancelled();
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
