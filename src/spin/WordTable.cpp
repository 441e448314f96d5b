#include "spin/WordTable.h"

#include <sqlite3.h>
#include <strings.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <thread>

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

namespace {

constexpr sqlite3_int64 kFirstRowid = std::numeric_limits<sqlite3_int64>::min();
constexpr sqlite3_int64 kLastRowid = std::numeric_limits<sqlite3_int64>::max();
// Below this many rows a second connection costs more than it saves.
constexpr sqlite3_int64 kSplitRows = 50'000;

sqlite3_int64 MaxRowid(sqlite3* db) {
  Stmt st;
  if (sqlite3_prepare_v2(db, "select max(rowid) from \"data1\"", -1, &st.st, nullptr) == SQLITE_OK &&
      sqlite3_step(st.st) == SQLITE_ROW)
    return sqlite3_column_int64(st.st, 0);
  return -1;
}

// Whether "rowid" names the rows' own ids (not a column of that name), so
// that ranges of it cover every row.
bool RowidIsTheRowId(sqlite3* db) {
  const char* type = nullptr;
  int primaryKey = 0;
  return sqlite3_table_column_metadata(db, "main", "data1", "rowid", &type, nullptr, nullptr, &primaryKey, nullptr) ==
             SQLITE_OK &&
         primaryKey && type && strcasecmp(type, "INTEGER") == 0;
}

}  // namespace

// Reads the rows with from <= rowid <= to in rowid order (all rows when the
// range is whole) into sink, key and value as the table keeps them. Returns
// SQLITE_DONE, or an error with its message in error.
template <class Sink>
int WordTable::ScanRows(sqlite3* db, int64_t from, int64_t to, const CodecFacts& f, Sink& sink, std::string& error) {
  const bool whole = from == kFirstRowid && to == kLastRowid;
  Stmt scan;
  if (sqlite3_prepare_v2(db,
                         whole ? "select \"a\", \"b\" from \"data1\" order by rowid"
                               : "select \"a\", \"b\" from \"data1\" where rowid between ?1 and ?2 order by rowid",
                         -1, &scan.st, nullptr) != SQLITE_OK) {
    error = sqlite3_errmsg(db);
    return SQLITE_ERROR;
  }
  if (!whole) {
    sqlite3_bind_int64(scan.st, 1, from);
    sqlite3_bind_int64(scan.st, 2, to);
  }
  std::string g, v;
  int rc;
  while ((rc = sqlite3_step(scan.st)) == SQLITE_ROW) {
    sink.Rows(1);
    // Only text can equal the text key (a number or blob never does).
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
    if (keyFour || (roundTrip && g.size() == 4 && Key4(g) != 0))
      sink.Quad(keyFour ? Key4(std::string_view(key, 4)) : Key4(g), value);
    else if (roundTrip && g.size() <= 4)
      sink.Short(g, value);
    else
      sink.Other(a, value);
  }
  if (rc != SQLITE_DONE) error = sqlite3_errmsg(db);
  return rc;
}

// Puts rows into the table in row order. 4-byte keys wait a few rows in a
// ring while their slot is fetched into the cache; they are inserted in row
// order, so the earliest row still wins.
struct WordTable::Filler {
  explicit Filler(WordTable& table) : t(table) {}

  void Rows(size_t n) { t.rows_ += n; }
  void Quad(uint32_t key, std::string_view value) {
    if (pending == kAhead) {
      t.InsertQuad(ring[oldest].key, ring[oldest].Value());
      oldest = (oldest + 1) % kAhead;
      --pending;
    }
    Pending& p = ring[(oldest + pending) % kAhead];
    p.key = key;
    p.isFour = value.size() == 4;
    if (p.isFour) std::memcpy(p.four, value.data(), 4);
    else p.value.assign(value);
    t.PrefetchQuad(key);
    ++pending;
  }
  void Short(std::string_view gbkKey, std::string_view value) { t.Insert(gbkKey, value); }
  void Other(std::string_view utf8Key, std::string_view value) { t.others_.emplace(std::string(utf8Key), value); }
  void Flush() {
    for (; pending > 0; --pending, oldest = (oldest + 1) % kAhead) t.InsertQuad(ring[oldest].key, ring[oldest].Value());
  }

 private:
  static constexpr size_t kAhead = 16;
  struct Pending {
    uint32_t key = 0;
    char four[4];       // the value, when it is 4 bytes (nearly always)
    bool isFour = false;
    std::string value;  // else
    std::string_view Value() const { return isFour ? std::string_view(four, 4) : std::string_view(value); }
  };
  WordTable& t;
  Pending ring[kAhead];
  size_t pending = 0, oldest = 0;
};

// The rows of the upper half as read on the second connection, kept in row
// order until the lower half is in the table.
struct WordTable::UpperRows {
  bool done = false;  // every row of the half is here
  size_t rows = 0;
  struct QuadRow {
    uint32_t key;
    uint32_t longValue;  // 1 + index into longValues, or 0 for four
    char four[4];
  };
  std::vector<QuadRow> quads;
  std::vector<std::string> longValues;
  std::vector<std::pair<std::string, std::string>> shorts, others;

  void Rows(size_t n) { rows += n; }
  void Quad(uint32_t key, std::string_view value) {
    QuadRow q{key, 0, {}};
    if (value.size() == 4) {
      std::memcpy(q.four, value.data(), 4);
    } else {
      longValues.emplace_back(value);
      q.longValue = static_cast<uint32_t>(longValues.size());
    }
    quads.push_back(q);
  }
  void Short(std::string_view gbkKey, std::string_view value) { shorts.emplace_back(gbkKey, value); }
  void Other(std::string_view utf8Key, std::string_view value) { others.emplace_back(utf8Key, value); }

  void ReplayInto(Filler& fill) const {
    fill.Rows(rows);
    for (const QuadRow& q : quads)
      fill.Quad(q.key, q.longValue ? std::string_view(longValues[q.longValue - 1]) : std::string_view(q.four, 4));
    for (const auto& [k, v] : shorts) fill.Short(k, v);
    for (const auto& [k, v] : others) fill.Other(k, v);
  }
};

void WordTable::ReadUpperRows(const std::string& path, const CacheKey& before, int64_t from, int64_t maxRowid,
                              UpperRows& out) {
  try {
    Db db;
    if (sqlite3_open_v2(path.c_str(), &db.h, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
      return;
    StrictIdentifiers(db.h);
    sqlite3_exec(db.h, "pragma mmap_size = 1073741824", nullptr, nullptr, nullptr);
    // No busy wait: a writer queued behind the first connection's lock keeps
    // this one out until the first is done, which would wait for this one.
    // The first connection then reads these rows itself.
    if (sqlite3_exec(db.h, "begin; select count(*) from sqlite_schema", nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_get_autocommit(db.h))
      return;
    // The name still leads to the file the first connection read before it
    // opened it (and nothing has written to it since).
    CacheKey now;
    if (!StatKey(path, now) || std::memcmp(&now, &before, sizeof now) != 0 || MaxRowid(db.h) != maxRowid) return;
    out.quads.reserve(static_cast<size_t>(std::min<int64_t>(maxRowid - from + 1, int64_t{1} << 24)));
    std::string error;
    out.done = ScanRows(db.h, from, kLastRowid, GbkFacts(), out, error) == SQLITE_DONE;
  } catch (const std::bad_alloc&) {
    out.done = false;
  }
}

WordTable::LoadResult WordTable::Load(const std::string& path, const LoadOptions& options) {
  LoadResult r;
  // The file as it was before the connection opened it: a file renamed into
  // its place meanwhile shows as a change, and the cache is not used.
  CacheKey before;
  const bool statted = StatKey(path, before);
  if (const std::string refused = NotDatabaseFile(path); !refused.empty()) {
    r.error = path + ": " + refused;
    return r;
  }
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
  const bool keyed = options.cache && statted && reading && KeyOf(db.h, path, before, key);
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
  const sqlite3_int64 maxRowid = MaxRowid(db.h);
  unsigned char header[100];
  int64_t fileBytes = -1;
  const bool headed = HeaderOf(db.h, header, fileBytes);
  const sqlite3_int64 count = headed ? std::min<sqlite3_int64>(maxRowid, fileBytes / 16) : maxRowid;
  const CodecFacts& f = GbkFacts();
  // A big table is read in two halves at once: the rows from the middle
  // rowid on by a second connection on another thread, replayed here after
  // the lower half so that the earliest row still wins. Both connections see
  // the same rows because this one's read lock keeps every writer out until
  // both are done; a WAL file (read and write versions 2) lets writers in.
  // The second starts first: it reads while the table is made ready here.
  const bool split = count >= kSplitRows && reading && statted && headed && header[18] == 1 && header[19] == 1 &&
                     RowidIsTheRowId(db.h);
  const sqlite3_int64 middle = split ? maxRowid / 2 + 1 : kLastRowid;
  UpperRows upper;
  std::jthread reader;
  if (split) reader = std::jthread([&] { ReadUpperRows(path, before, middle, maxRowid, upper); });
  auto table = std::make_shared<WordTable>();
  if (count > 0 && count < (sqlite3_int64{1} << 31)) table->ResizeQuads(QuadCapacity(static_cast<size_t>(count)));
  std::string error;
  int rc;
  {
    Filler fill(*table);
    rc = ScanRows(db.h, kFirstRowid, split ? middle - 1 : kLastRowid, f, fill, error);
    if (reader.joinable()) reader.join();
    if (rc == SQLITE_DONE && split) {
      if (upper.done) upper.ReplayInto(fill);
      else rc = ScanRows(db.h, middle, kLastRowid, f, fill, error);
    }
    fill.Flush();
  }
  if (rc != SQLITE_DONE) {
    r.error = path + ": " + error;
    return r;
  }
  if (table->tooManyFar_) {
    r.status = Status::Unusable;
    return r;
  }
  table->Finish();
  if (keyed && table->rows_ >= options.cacheMinRows) {
    if (options.cacheAside)
      table->cacheWriter_ = std::jthread([t = table.get(), cachePath, key] { t->WriteCache(cachePath, key); });
    else
      table->WriteCache(cachePath, key);
  }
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
    WordTable::LoadResult r = WordTable::Load(q_.path(), WordTable::LoadOptions{.cacheAside = true});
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
