// The cache file of a big word table: its hash tables as they lie in memory,
// behind a header naming the database they were made from.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <span>
#include <type_traits>

#include "spin/WordTable.h"
#include "text/Gbk.h"

namespace moling {

namespace {

constexpr char kMagic[8] = {'M', 'L', 'W', 'C', 'A', 'C', 'H', '1'};
constexpr uint64_t kFormat = 4;

// Four independent lanes of multiply-xor over 8-byte words: a few GB/s, and
// damage goes unnoticed only by a 1 in 2^64 chance. Fed in pieces, each a
// multiple of 32 bytes but the last, it gives what one call over all of them
// gives.
class Checksummer {
 public:
  void Add(const char* p, size_t n) {
    size_t i = 0;
    for (; i + 32 <= n; i += 32)
      for (int k = 0; k < 4; ++k) {
        uint64_t w;
        std::memcpy(&w, p + i + 8 * k, 8);
        lane_[k] = ((lane_[k] ^ w) * kMul) ^ (lane_[k] >> 29);
      }
    tail_.assign(p + i, n - i);
    total_ += n;
  }
  uint64_t Sum() const {
    uint64_t h = total_;
    for (const char c : tail_) h = (h ^ static_cast<unsigned char>(c)) * kMul;
    for (const uint64_t l : lane_) h = ((h ^ l) * kMul) ^ (h >> 31);
    return h;
  }

 private:
  static constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;
  uint64_t lane_[4] = {0x243F6A8885A308D3ull, 0x13198A2E03707344ull, 0xA4093822299F31D0ull, 0x082EFA98EC4E6C89ull};
  uint64_t total_ = 0;
  std::string tail_;
};

uint64_t Checksum(const char* p, size_t n) {
  Checksummer c;
  c.Add(p, n);
  return c.Sum();
}

// The conversion tables the keys and values were converted with.
uint64_t FactsSum() {
  static const uint64_t sum = [] {
    const CodecFacts& f = GbkFacts();
    // Each piece a multiple of 32 bytes: the sum of them all, without a copy.
    Checksummer sum;
    sum.Add(reinterpret_cast<const char*>(f.pairOk.data()), f.pairOk.size() * sizeof f.pairOk[0]);
    sum.Add(reinterpret_cast<const char*>(f.asciiOk), sizeof f.asciiOk);
    sum.Add(reinterpret_cast<const char*>(f.dropsAtEnd), sizeof f.dropsAtEnd);
    sum.Add(reinterpret_cast<const char*>(f.toGbk.data()), f.toGbk.size() * sizeof f.toGbk[0]);
    sum.Add(reinterpret_cast<const char*>(f.fromGbk.data()), f.fromGbk.size() * sizeof f.fromGbk[0]);
    return sum.Sum();
  }();
  return sum;
}

uint64_t Nanoseconds(const timespec& t) {
  return static_cast<uint64_t>(t.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(t.tv_nsec);
}

bool PowerOfTwo(size_t n) { return n && !(n & (n - 1)); }

// The arrays of a cache file, in this order, each at a multiple of 64 bytes.
enum Section { kSlots, kQuads, kFar, kFilter, kValues, kOthers, kSections };
constexpr uint64_t kAlign = 64;

struct Header {
  char magic[8];
  uint64_t format;
  uint64_t fileSize;  // the whole file, checksum included
  uint64_t key[7];    // WordTable::CacheKey
  uint64_t used, quadUsed, rows, others;
  struct {
    uint64_t offset, count;
  } sections[kSections];
};
static_assert(sizeof(Header) % 8 == 0);

struct Mapping {
  void* p = MAP_FAILED;
  size_t n = 0;
  ~Mapping() {
    if (p != MAP_FAILED) ::munmap(p, n);
  }
};

}  // namespace

std::string WordTable::CachePath(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t name = slash == std::string::npos ? 0 : slash + 1;
  return path.substr(0, name) + "." + path.substr(name) + ".wordcache";
}

bool WordTable::StatKey(const std::string& path, CacheKey& key) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  key.dev = static_cast<uint64_t>(st.st_dev);
  key.ino = static_cast<uint64_t>(st.st_ino);
  key.size = static_cast<uint64_t>(st.st_size);
  key.mtimeNs = Nanoseconds(st.st_mtim);
  key.ctimeNs = Nanoseconds(st.st_ctim);
  return true;
}

bool WordTable::HeaderOf(sqlite3* db, unsigned char (&header)[100], int64_t& size) {
  sqlite3_file* file = nullptr;
  sqlite3_int64 bytes = -1;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file || !file->pMethods ||
      file->pMethods->xRead(file, header, sizeof header, 0) != SQLITE_OK ||
      file->pMethods->xFileSize(file, &bytes) != SQLITE_OK)
    return false;
  size = bytes;
  return true;
}

bool WordTable::KeyOf(sqlite3* db, const std::string& path, const CacheKey& before, CacheKey& key) {
  // The header through the connection's own descriptor: what it reads is the
  // file its locks are on.
  unsigned char header[100];
  int64_t size = -1;
  if (!HeaderOf(db, header, size)) return false;
  // WAL mode (read and write versions 2) keeps new rows outside the file,
  // where neither its times nor its change counter show them.
  if (header[18] != 1 || header[19] != 1) return false;
  // The name still leads to the file as it was before the connection opened
  // it, and the connection's file has its size: the same file.
  if (!StatKey(path, key) || std::memcmp(&key, &before, sizeof key) != 0 ||
      key.size != static_cast<uint64_t>(size))
    return false;
  key.changeCounter = uint64_t{header[24]} << 24 | uint64_t{header[25]} << 16 | uint64_t{header[26]} << 8 | header[27];
  key.facts = FactsSum();
  return true;
}

void WordTable::WriteCache(const std::string& cachePath, const CacheKey& key) const {
  static_assert(sizeof key == sizeof Header::key);
  Header h{};
  std::memcpy(h.magic, kMagic, sizeof kMagic);
  h.format = kFormat;
  std::memcpy(h.key, &key, sizeof key);
  h.used = used_;
  h.quadUsed = quadUsed_;
  h.rows = rows_;
  h.others = others_.size();
  std::string othersBlob;
  for (const auto& [a, b] : others_)
    for (const std::string* part : {&a, &b}) {
      const uint64_t n = part->size();
      othersBlob.append(reinterpret_cast<const char*>(&n), sizeof n);
      othersBlob.append(*part);
    }
  const std::pair<const void*, uint64_t> parts[kSections] = {
      {t_.smallSlots, t_.nSlots * sizeof(Slot)},  {t_.quad, t_.nQuad * sizeof(Quad)},
      {t_.farList, t_.nFar * sizeof(Far)},
      {t_.filter, t_.nFilter * 8},           {t_.values.data(), t_.values.size()},
      {othersBlob.data(), othersBlob.size()}};
  const uint64_t counts[kSections] = {t_.nSlots, t_.nQuad, t_.nFar, t_.nFilter, t_.values.size(),
                                      othersBlob.size()};
  uint64_t at = (sizeof h + kAlign - 1) / kAlign * kAlign;
  for (int i = 0; i < kSections; ++i) {
    h.sections[i] = {at, counts[i]};
    at = (at + parts[i].second + kAlign - 1) / kAlign * kAlign;
  }
  h.fileSize = at + sizeof(uint64_t);

  // Written aside and renamed into place: a reader sees a whole file or none.
  // The sections go out straight from the table, each padded with zeros to
  // its successor, the checksum taken on the way. The name carries the
  // writer's id, so that a later run can tell a left-over file.
  std::string tmp = cachePath + "." + std::to_string(::getpid()) + ".XXXXXX";
  const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return;  // a folder we cannot write to: no cache, no harm
  ::fchmod(fd, 0644);
  bool ok = true;
  Checksummer sum;
  const auto put = [&](const char* p, size_t n) {
    sum.Add(p, n);
    while (ok && n > 0) {
      const ssize_t w = ::write(fd, p, n);
      if (w <= 0) ok = false;
      else p += w, n -= static_cast<size_t>(w);
    }
  };
  // Every piece but the last is a multiple of 32 bytes, as the checksum needs.
  std::string head(h.sections[0].offset, '\0');
  std::memcpy(head.data(), &h, sizeof h);
  put(head.data(), head.size());
  for (int i = 0; i < kSections; ++i) {
    const auto* p = static_cast<const char*>(parts[i].first);
    const size_t n = parts[i].second;
    const size_t whole = n / kAlign * kAlign;
    if (whole) put(p, whole);
    const uint64_t next = i + 1 < kSections ? h.sections[i + 1].offset : at;
    std::string rest(next - h.sections[i].offset - whole, '\0');
    if (n > whole) std::memcpy(rest.data(), p + whole, n - whole);
    if (!rest.empty()) put(rest.data(), rest.size());
  }
  const uint64_t total = sum.Sum();
  const bool summed = ok;
  put(reinterpret_cast<const char*>(&total), sizeof total);
  ok = ok && summed && ::close(fd) == 0;
  if (!ok || ::rename(tmp.c_str(), cachePath.c_str()) != 0) ::unlink(tmp.c_str());
}

std::shared_ptr<WordTable> WordTable::ReadCache(const std::string& cachePath, const CacheKey& key) {
  // Non-blocking: a FIFO put in its place must not hang the load.
  const int fd = ::open(cachePath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;  // not a file this program wrote: left alone
  }
  // Whatever does not match is of no use to any later load: removed, if the
  // name still leads to the file judged.
  const auto reject = [&](int openFd) -> std::shared_ptr<WordTable> {
    struct stat now {};
    if (::stat(cachePath.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino)
      ::unlink(cachePath.c_str());
    if (openFd >= 0) ::close(openFd);
    return nullptr;
  };
  // The header first: a file of another database, or of the wrong size, is
  // never read further.
  Header h{};
  if (static_cast<uint64_t>(st.st_size) < sizeof h + sizeof(uint64_t) ||
      ::pread(fd, &h, sizeof h, 0) != static_cast<ssize_t>(sizeof h) ||
      std::memcmp(h.magic, kMagic, sizeof kMagic) != 0 || h.format != kFormat ||
      h.fileSize != static_cast<uint64_t>(st.st_size) || std::memcmp(h.key, &key, sizeof key) != 0)
    return reject(fd);
  auto map = std::make_shared<Mapping>();
  map->n = static_cast<size_t>(st.st_size);
  map->p = ::mmap(nullptr, map->n, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  ::close(fd);
  if (map->p == MAP_FAILED) return nullptr;
  const char* base = static_cast<const char*>(map->p);
  const uint64_t body = h.fileSize - sizeof(uint64_t);
  uint64_t sum = 0;
  std::memcpy(&sum, base + body, sizeof sum);
  if (Checksum(base, body) != sum) return reject(-1);

  // Each section inside the file, after the header, aligned for its type.
  const size_t sizes[kSections] = {sizeof(Slot), sizeof(Quad), sizeof(Far), 8, 1, 1};
  const char* at[kSections];
  for (int i = 0; i < kSections; ++i) {
    const auto& sec = h.sections[i];
    if (sec.offset % kAlign || sec.offset < sizeof h || sec.offset > body || sec.count > (body - sec.offset) / sizes[i])
      return reject(-1);
    at[i] = base + sec.offset;
  }
  auto t = std::make_shared<WordTable>();
  t->t_ = Tables{reinterpret_cast<const Slot*>(at[kSlots]),    h.sections[kSlots].count,
                 reinterpret_cast<const Quad*>(at[kQuads]),    h.sections[kQuads].count,
                 reinterpret_cast<const Far*>(at[kFar]),       h.sections[kFar].count,
                 reinterpret_cast<const uint64_t*>(at[kFilter]), h.sections[kFilter].count,
                 std::string_view(at[kValues], h.sections[kValues].count)};
  std::string_view others(at[kOthers], h.sections[kOthers].count);
  const auto part = [&others](std::string_view& out) {
    uint64_t n = 0;
    if (others.size() < sizeof n) return false;
    std::memcpy(&n, others.data(), sizeof n);
    others.remove_prefix(sizeof n);
    if (n > others.size()) return false;
    out = others.substr(0, n);
    others.remove_prefix(n);
    return true;
  };
  for (uint64_t i = 0; i < h.others; ++i) {
    std::string_view a, b;
    if (!part(a) || !part(b)) return reject(-1);
    t->others_.emplace(std::string(a), std::string(b));
  }
  if (!others.empty()) return reject(-1);
  t->used_ = h.used;
  t->quadUsed_ = h.quadUsed;
  t->rows_ = h.rows;
  t->SetShapes();
  if (!t->WellFormed()) return reject(-1);
  t->mappedBytes_ = map->n;
  t->mapping_ = std::move(map);
  return t;
}

bool WordTable::WellFormed() const {
  // Every probe ends at an empty slot, so each table keeps one; every value
  // lies inside values_.
  const auto inValues = [this](uint64_t off, uint64_t len) { return off <= t_.values.size() && len <= t_.values.size() - off; };
  if (t_.nSlots) {
    if (!PowerOfTwo(t_.nSlots) || t_.nSlots < 16) return false;
    bool free = false;
    for (const Slot& s : std::span(t_.smallSlots, t_.nSlots)) {
      if (!s.klen1) {
        free = true;
        continue;
      }
      if (s.klen1 > 5) return false;
      if (s.inl ? s.ilen > sizeof s.v.bytes : !inValues(s.v.far.off, s.v.far.len)) return false;
    }
    if (!free) return false;
  }
  if (t_.nQuad) {
    // A far index is masked by the far list's length, so no slot can point
    // outside it.
    if (!PowerOfTwo(t_.nQuad) || !PowerOfTwo(t_.nFar)) return false;
    bool free = false;
    for (size_t i = 0; i < t_.nQuad && !free; ++i) free = !t_.quad[i].key;
    if (!free) return false;
    if (!PowerOfTwo(t_.nFilter)) return false;
  }
  for (const Far& f : std::span(t_.farList, t_.nFar))
    if (!inValues(f.off, f.len)) return false;
  return true;
}

}  // namespace moling
