#pragma once
// The word table data1 held in memory for fast spinning.
//
// LookupWord converts the GBK key to UTF-8 and asks for rows whose a equals
// it byte for byte; the lowest rowid wins and an empty or NULL b means "not
// found". WordTable gives the same answer for every key without running a
// statement:
// - Rows whose a converts to GBK and back unchanged, in at most 4 bytes, sit
//   in flat open-addressing tables keyed by those GBK bytes (0 to 4 bytes;
//   the 4-byte keys, nearly all rows, in a compact one behind a bitmap).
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
//
// A big table is also written to a cache file beside the database (hidden,
// ".db1.mdb.wordcache"), which later loads read instead of every row. The
// cache names the database file it was made from (device, inode, size, both
// file times, SQLite's change counter) and the conversion tables; it is read
// only while the database is held for reading and every one of those still
// matches, its checksum holds and its tables are well formed; it is then
// used in place (mapped), not copied. Its header (names and size) is checked
// before anything else is read, and a cache that does not match is removed.
// Anything else, or a database in WAL mode, loads from the rows as before.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "spin/SpinText.h"
#include "text/Gbk.h"

struct sqlite3;

namespace moling {

class DbConnection;
struct CodecFacts;

void* HugePageAlloc(size_t bytes);
void HugePageFree(void* p, size_t bytes);
// Big arrays in 2 MB pages where the system gives them: the first touch of
// a fresh 4 KB page costs a fault each (a few thousand for a big table), and
// the random reads of a lookup miss the TLB less.
template <class T>
struct HugePageAllocator {
  using value_type = T;
  HugePageAllocator() = default;
  template <class U>
  HugePageAllocator(const HugePageAllocator<U>&) {}
  T* allocate(size_t n) { return static_cast<T*>(HugePageAlloc(n * sizeof(T))); }
  void deallocate(T* p, size_t n) { HugePageFree(p, n * sizeof(T)); }
  friend bool operator==(const HugePageAllocator&, const HugePageAllocator&) { return true; }
};

class WordTable {
 public:
  WordTable();

  enum class Status {
    Ready,     // the table answers every lookup
    Unusable,  // the file works but cannot be mirrored (collation other than
               // BINARY, UTF-16 file, data1 not a plain table): look up per key
    Failed,    // the statement LookupWord runs cannot run: every lookup fails
  };
  struct LoadResult {
    Status status = Status::Failed;
    std::shared_ptr<const WordTable> table;  // set when Ready
    std::string error;                       // path and engine message when Failed
    bool fromCache = false;                  // read from the cache file
  };

  struct LoadOptions {
    bool cache = true;             // read and write the cache file
    size_t cacheMinRows = 20'000;  // smaller tables load fast enough without
    // Write the cache on a thread of its own while the table is already in
    // use; the table waits for it when it goes.
    bool cacheAside = false;
  };
  // Reads data1 of the file at path (read-only, never created).
  static LoadResult Load(const std::string& path) { return Load(path, LoadOptions{}); }
  static LoadResult Load(const std::string& path, const LoadOptions& options);
  // Where the cache of the database at path goes.
  static std::string CachePath(const std::string& path);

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

  // The common key, two double-byte characters the codec maps both ways
  // (PairOk of both halves): b as GBK, empty when not found.
  std::string_view FindPairs(const unsigned char* k) const { return Probe().Find(k); }
  const CodecFacts& facts() const { return *facts_; }

  // Rows read from data1.
  size_t rows() const { return rows_; }
  size_t MemoryBytes() const;

 private:
  // Keys of 0 to 3 bytes (the end of a text) and the key of four zero bytes.
  // 16 bytes; values of up to 8 bytes sit in the slot itself.
  struct Slot {
    uint32_t key = 0;   // the key's bytes, first byte lowest
    uint8_t klen1 = 0;  // key length + 1; 0: empty slot
    uint8_t inl = 0;    // value held in bytes
    uint16_t ilen = 0;
    union {
      char bytes[8];
      struct {
        uint32_t off, len;
      } far;
    } v{};
  };
  // 4-byte keys, nearly all rows: 8 bytes a slot so that the table of a
  // large word list stays small enough for the caches. A 4-byte value (two
  // characters) sits in the slot, unless it starts with 0xFF, which no GBK
  // text does; any other value is far_[index], the slot holding 0xFF and the
  // index in its other three bytes. So a found key needs no second read to
  // tell the two apart.
  struct Quad {
    uint32_t key = 0;  // 0: empty (the key of four zero bytes stays in slots_)
    union {
      char bytes[4];
    } v{};
  };
  struct Far {
    uint32_t off = 0, len = 0;  // in values
  };
  static constexpr unsigned char kFarMark = 0xFF;
  static constexpr size_t kMaxFar = size_t{1} << 24;
  static uint32_t FarIndex(const Quad& q) {
    const auto* b = reinterpret_cast<const unsigned char*>(q.v.bytes);
    return uint32_t{b[1]} | uint32_t{b[2]} << 8 | uint32_t{b[3]} << 16;
  }
  // What lookups read: the vectors below once built, or a cache file mapped
  // in place.
  struct Tables {
    const Slot* smallSlots = nullptr;
    size_t nSlots = 0;
    const Quad* quad = nullptr;
    size_t nQuad = 0;
    const Far* farList = nullptr;  // a power of two long (padded with empty values)
    size_t nFar = 0;
    // Three bits in one word per 4-byte key, a byte per key (a few in a
    // hundred pass wrongly): most keys of a text are in no row, and this small
    // bitmap turns them away before quad is touched.
    const uint64_t* filter = nullptr;
    size_t nFilter = 0;
    std::string_view values;
  };

 public:
  // What FindPairs reads, copied out of the table: a loop that holds it in a
  // local keeps it in registers, where the stores of its output would make
  // the compiler load the table's fields afresh at every key.
  struct PairProbe {
    const Quad* quad;
    const Far* farList;
    const uint64_t* filter;
    const char* values;
    uint64_t quadMask, filterMask;
    uint32_t farMask;
    int quadShift;
    bool any;  // some 4-byte key has a row

    static uint32_t Key(const unsigned char* k) {
      return uint32_t{k[0]} | uint32_t{k[1]} << 8 | uint32_t{k[2]} << 16 | uint32_t{k[3]} << 24;
    }
    static uint64_t HashOf(uint32_t key) { return Hash(key); }
    std::string_view Find(const unsigned char* k) const {
      const uint32_t key = Key(k);
      if (!any) return {};
      const uint64_t h = Hash(key);
      // Most keys of a text are in no row: the bitmap turns them away.
      if (!MayHold(h)) return {};
      return FindFrom(key, h);
    }
    bool MayHold(uint64_t h) const {
      const uint64_t bits = FilterBits(h);
      return (filter[(h >> 20) & filterMask] & bits) == bits;
    }
    const Quad* Home(uint64_t h) const { return quad + (h >> quadShift); }
    // Brings in the slot a lookup of h reads behind the bitmap.
    void Prefetch(uint64_t h) const { __builtin_prefetch(Home(h)); }
    // The probe behind the bitmap.
    std::string_view FindFrom(uint32_t key, uint64_t h) const {
      uint64_t i = h >> quadShift;
      for (;;) {
        const Quad& q = quad[i];
        if (q.key == key) {
          if (static_cast<unsigned char>(q.v.bytes[0]) != kFarMark) return {q.v.bytes, 4};
          // The mask keeps any index of a cache file inside the list.
          const Far& f = farList[FarIndex(q) & farMask];
          return {values + f.off, f.len};
        }
        if (!q.key) return {};
        i = (i + 1) & quadMask;
      }
    }
  };
  PairProbe Probe() const {
    return {t_.quad, t_.farList, t_.filter, t_.values.data(), quadMask_, filterMask_, farMask_, quadShift_,
            t_.nQuad != 0};
  }

 private:
  static uint32_t Key4(std::string_view k) {
    const auto* b = reinterpret_cast<const unsigned char*>(k.data());
    return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
  }
  // (length + 1) << 32 | the key's bytes, first byte lowest.
  static uint64_t Pack(std::string_view k) {
    uint64_t v = uint64_t{k.size() + 1} << 32;
    for (size_t i = 0; i < k.size(); ++i) v |= uint64_t{static_cast<unsigned char>(k[i])} << (8 * i);
    return v;
  }
  static uint64_t Hash(uint64_t packed) { return packed * 0x9E3779B97F4A7C15ull; }
  // The shift that takes a hash to a slot of a table of cap (a power of two).
  static int ShiftFor(size_t cap);
  // A key's three bits in its word of the filter.
  static uint64_t FilterBits(uint64_t h) {
    return uint64_t{1} << ((h >> 40) & 63) | uint64_t{1} << ((h >> 46) & 63) | uint64_t{1} << ((h >> 52) & 63);
  }
  void Reserve(size_t entries);
  void Insert(std::string_view gbkKey, std::string_view value);
  void InsertQuad(uint32_t key, std::string_view value);
  void PrefetchQuad(uint32_t key) const {
    if (!quad_.empty()) __builtin_prefetch(&quad_[Hash(key) >> quadShift_]);
  }
  void ResizeQuads(size_t cap);
  std::string_view SlotValue(const Slot& s) const;
  // Fits quad_ to its keys, builds the filter and points t_ at the vectors.
  void Finish();
  // Masks and shifts for the table sizes in t_.
  void SetShapes();

  // What a cache file must match to stand for the database (see above).
  struct CacheKey {
    uint64_t dev = 0, ino = 0, size = 0, mtimeNs = 0, ctimeNs = 0;
    uint64_t changeCounter = 0, facts = 0;
  };
  // The key of the database db has open at path, or nothing when it cannot
  // be cached. Call it inside a read transaction, so that no write can land
  // between the key and the rows; before is the file's key (change counter
  // and facts left out) taken before the connection opened it. The file is
  // never opened here: closing any descriptor of it would drop the locks
  // SQLite holds on it.
  static bool StatKey(const std::string& path, CacheKey& key);
  // The first 100 bytes of the file db has open, read through its own
  // descriptor, and the file's size.
  static bool HeaderOf(sqlite3* db, unsigned char (&header)[100], int64_t& size);
  static bool KeyOf(sqlite3* db, const std::string& path, const CacheKey& before, CacheKey& key);
  static std::shared_ptr<WordTable> ReadCache(const std::string& cachePath, const CacheKey& key);
  void WriteCache(const std::string& cachePath, const CacheKey& key) const;
  // Loading from the rows (see Load).
  struct Filler;
  struct UpperRows;
  template <class Sink>
  static int ScanRows(sqlite3* db, int64_t from, int64_t to, const CodecFacts& f, Sink& sink, std::string& error);
  static void ReadUpperRows(const std::string& path, const CacheKey& before, int64_t from, int64_t maxRowid,
                            UpperRows& out);
  // Whether the tables read from a cache are consistent (bounds, free slots).
  bool WellFormed() const;
  std::string_view Get(std::string_view gbkKey) const;

  const CodecFacts* facts_;
  Tables t_;
  // Built here, or empty when t_ points into mapping_.
  std::vector<Slot> slots_;
  uint64_t mask_ = 0;
  int shift_ = 64;
  std::vector<Quad, HugePageAllocator<Quad>> quad_;
  uint64_t quadMask_ = 0;
  int quadShift_ = 64;
  std::vector<Far> far_;
  uint32_t farMask_ = 0;
  bool tooManyFar_ = false;  // more values than a slot can point to
  std::vector<uint64_t> filter_;
  uint64_t filterMask_ = 0;
  std::string values_;
  std::shared_ptr<const void> mapping_;  // the cache file, when read from it
  size_t mappedBytes_ = 0;
  std::unordered_map<std::string, std::string> others_;  // UTF-8 a -> GBK b
  size_t used_ = 0;      // filled slots
  size_t quadUsed_ = 0;  // filled quad_ slots
  size_t rows_ = 0;
  std::jthread cacheWriter_;  // last: joined before anything it reads goes
};

// WordLookup over a WordTable, for one job on one thread. Loads the table on
// its first lookup (an empty or ASCII-only text never opens the file). When
// the table cannot be mirrored it runs LookupWord on the query instead, with
// each key's answer kept for the rest of the job (data1 does not change).
// When the file cannot be read every lookup fails, at once.
class FastLookup : public WordLookup {
 public:
  explicit FastLookup(DbConnection& q);
  // With a table loaded beforehand (shared between lookups).
  FastLookup(DbConnection& q, std::shared_ptr<const WordTable> table);

  std::string Lookup(std::string_view key) override;
  bool Find(std::string_view key, std::string_view& value) override;
  const WordTable* DirectTable() override;
  void CheckCancel() override;

  // Checked every few thousand lookups; when it returns true the lookup
  // throws SpinCancelled.
  void SetCancelCheck(std::function<bool()> cancelled) { cancelled_ = std::move(cancelled); }

  // Loads now rather than on the first lookup.
  WordTable::Status Load();
  // Why the load failed: the path and the engine's message.
  const std::string& error() const { return error_; }
  // The table, once loaded and Ready (else null), for another thread's lookup.
  std::shared_ptr<const WordTable> table() const {
    return status_ == WordTable::Status::Ready ? table_ : nullptr;
  }

 private:
  bool FindSlow(std::string_view key, std::string_view& value);

  DbConnection& q_;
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
