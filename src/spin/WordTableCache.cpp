// The cache file of a big word table: its hash tables as they lie in memory,
// behind a header naming the database they were made from.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <type_traits>

#include "spin/WordTable.h"
#include "text/Gbk.h"

namespace moling {

namespace {

constexpr char kMagic[8] = {'M', 'L', 'W', 'C', 'A', 'C', 'H', '1'};
constexpr uint64_t kFormat = 1;

// Four independent lanes of multiply-xor over 8-byte words: a few GB/s, and
// damage goes unnoticed only by a 1 in 2^64 chance.
uint64_t Checksum(const char* p, size_t n) {
  uint64_t lane[4] = {0x243F6A8885A308D3ull, 0x13198A2E03707344ull, 0xA4093822299F31D0ull, 0x082EFA98EC4E6C89ull};
  constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;
  size_t i = 0;
  for (; i + 32 <= n; i += 32)
    for (int k = 0; k < 4; ++k) {
      uint64_t w;
      std::memcpy(&w, p + i + 8 * k, 8);
      lane[k] = ((lane[k] ^ w) * kMul) ^ (lane[k] >> 29);
    }
  uint64_t h = n;
  for (; i < n; ++i) h = (h ^ static_cast<unsigned char>(p[i])) * kMul;
  for (const uint64_t l : lane) h = ((h ^ l) * kMul) ^ (h >> 31);
  return h;
}

// The conversion tables the keys and values were converted with.
uint64_t FactsSum() {
  static const uint64_t sum = [] {
    const CodecFacts& f = GbkFacts();
    std::string all;
    all.append(reinterpret_cast<const char*>(f.pairOk.data()), f.pairOk.size() * sizeof f.pairOk[0]);
    all.append(reinterpret_cast<const char*>(f.asciiOk), sizeof f.asciiOk);
    all.append(reinterpret_cast<const char*>(f.dropsAtEnd), sizeof f.dropsAtEnd);
    all.append(reinterpret_cast<const char*>(f.toGbk.data()), f.toGbk.size() * sizeof f.toGbk[0]);
    all.append(reinterpret_cast<const char*>(f.fromGbk.data()), f.fromGbk.size() * sizeof f.fromGbk[0]);
    return Checksum(all.data(), all.size());
  }();
  return sum;
}

uint64_t Nanoseconds(const timespec& t) {
  return static_cast<uint64_t>(t.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(t.tv_nsec);
}

// Types written as their bytes: plain values, and the pairs of far_ (two
// integers, though std::pair's assignment is not trivial).
template <class T>
constexpr bool kRaw = std::is_trivially_copyable_v<T>;
template <>
constexpr bool kRaw<std::pair<uint32_t, uint32_t>> = true;

bool PowerOfTwo(size_t n) { return n && !(n & (n - 1)); }

class Writer {
 public:
  template <class T>
  void Value(const T& v) {
    static_assert(std::is_trivially_copyable_v<T>);
    out_.append(reinterpret_cast<const char*>(&v), sizeof v);
  }
  template <class T>
  void Array(const std::vector<T>& v) {
    static_assert(kRaw<T>);
    Value(uint64_t{v.size()});
    if (!v.empty()) out_.append(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T));
  }
  void Bytes(std::string_view s) {
    Value(uint64_t{s.size()});
    out_.append(s);
  }
  std::string& out() { return out_; }

 private:
  std::string out_;
};

class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}
  template <class T>
  bool Value(T& v) {
    static_assert(std::is_trivially_copyable_v<T>);
    if (in_.size() < sizeof v) return false;
    std::memcpy(&v, in_.data(), sizeof v);
    in_.remove_prefix(sizeof v);
    return true;
  }
  template <class T>
  bool Array(std::vector<T>& v) {
    static_assert(kRaw<T>);
    uint64_t n = 0;
    if (!Value(n) || n > in_.size() / sizeof(T)) return false;
    v.resize(n);
    if (n) std::memcpy(static_cast<void*>(v.data()), in_.data(), n * sizeof(T));
    in_.remove_prefix(n * sizeof(T));
    return true;
  }
  bool Bytes(std::string_view& s) {
    uint64_t n = 0;
    if (!Value(n) || n > in_.size()) return false;
    s = in_.substr(0, n);
    in_.remove_prefix(n);
    return true;
  }
  bool AtEnd() const { return in_.empty(); }

 private:
  std::string_view in_;
};

}  // namespace

std::string WordTable::CachePath(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t name = slash == std::string::npos ? 0 : slash + 1;
  return path.substr(0, name) + "." + path.substr(name) + ".wordcache";
}

bool WordTable::KeyOf(const std::string& path, CacheKey& key) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  unsigned char header[100];
  const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                  ::pread(fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header);
  ::close(fd);
  // WAL mode (read and write versions 2) keeps new rows outside the file,
  // where neither its times nor its change counter show them.
  if (!ok || header[18] != 1 || header[19] != 1) return false;
  key.dev = static_cast<uint64_t>(st.st_dev);
  key.ino = static_cast<uint64_t>(st.st_ino);
  key.size = static_cast<uint64_t>(st.st_size);
  key.mtimeNs = Nanoseconds(st.st_mtim);
  key.ctimeNs = Nanoseconds(st.st_ctim);
  key.changeCounter = uint64_t{header[24]} << 24 | uint64_t{header[25]} << 16 | uint64_t{header[26]} << 8 | header[27];
  key.facts = FactsSum();
  return true;
}

void WordTable::WriteCache(const std::string& cachePath, const CacheKey& key) const {
  Writer w;
  w.out().append(kMagic, sizeof kMagic);
  w.Value(kFormat);
  w.Value(key);
  w.Value(uint64_t{used_});
  w.Value(uint64_t{quadUsed_});
  w.Value(uint64_t{rows_});
  w.Array(slots_);
  w.Array(quad_);
  w.Array(quadFar_);
  w.Array(far_);
  w.Array(filter_);
  w.Bytes(values_);
  w.Value(uint64_t{others_.size()});
  for (const auto& [a, b] : others_) {
    w.Bytes(a);
    w.Bytes(b);
  }
  std::string& out = w.out();
  const uint64_t sum = Checksum(out.data(), out.size());
  out.append(reinterpret_cast<const char*>(&sum), sizeof sum);

  // Written aside and renamed into place: a reader sees a whole file or none.
  // With the writer's id, so that a later run can tell a left-over file.
  std::string tmp = cachePath + "." + std::to_string(::getpid()) + ".XXXXXX";
  const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return;  // a folder we cannot write to: no cache, no harm
  ::fchmod(fd, 0644);
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::write(fd, out.data() + done, out.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  const bool ok = ::close(fd) == 0 && done == out.size();
  if (!ok || ::rename(tmp.c_str(), cachePath.c_str()) != 0) ::unlink(tmp.c_str());
}

std::shared_ptr<WordTable> WordTable::ReadCache(const std::string& cachePath, const CacheKey& key) {
  // Non-blocking: a FIFO put in its place must not hang the load.
  const int fd = ::open(cachePath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return nullptr;
  struct stat st {};
  std::string in;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && st.st_size < (off_t{1} << 34)) {
    in.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < in.size()) {
      const ssize_t n = ::read(fd, in.data() + done, in.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    in.resize(done);
  }
  ::close(fd);

  if (in.size() < sizeof kMagic + sizeof(uint64_t) || std::memcmp(in.data(), kMagic, sizeof kMagic) != 0)
    return nullptr;
  uint64_t sum = 0;
  std::memcpy(&sum, in.data() + in.size() - sizeof sum, sizeof sum);
  const std::string_view body(in.data(), in.size() - sizeof sum);
  if (Checksum(body.data(), body.size()) != sum) return nullptr;

  Reader r(body.substr(sizeof kMagic));
  uint64_t format = 0, used = 0, quadUsed = 0, rows = 0, others = 0;
  CacheKey stored;
  if (!r.Value(format) || format != kFormat || !r.Value(stored) || std::memcmp(&stored, &key, sizeof key) != 0)
    return nullptr;
  auto t = std::make_shared<WordTable>();
  std::string_view values;
  if (!r.Value(used) || !r.Value(quadUsed) || !r.Value(rows) || !r.Array(t->slots_) || !r.Array(t->quad_) ||
      !r.Array(t->quadFar_) || !r.Array(t->far_) || !r.Array(t->filter_) || !r.Bytes(values) || !r.Value(others))
    return nullptr;
  t->values_.assign(values);
  for (uint64_t i = 0; i < others; ++i) {
    std::string_view a, b;
    if (!r.Bytes(a) || !r.Bytes(b)) return nullptr;
    t->others_.emplace(std::string(a), std::string(b));
  }
  if (!r.AtEnd()) return nullptr;
  t->used_ = used;
  t->quadUsed_ = quadUsed;
  t->rows_ = rows;
  if (!t->slots_.empty() && PowerOfTwo(t->slots_.size())) {
    t->mask_ = t->slots_.size() - 1;
    t->shift_ = ShiftFor(t->slots_.size());
  }
  if (!t->quad_.empty() && PowerOfTwo(t->quad_.size())) {
    t->quadMask_ = t->quad_.size() - 1;
    t->quadShift_ = ShiftFor(t->quad_.size());
  }
  if (PowerOfTwo(t->filter_.size())) t->filterMask_ = t->filter_.size() * 64 - 1;
  if (!t->WellFormed()) return nullptr;
  return t;
}

bool WordTable::WellFormed() const {
  // Every probe ends at an empty slot, so each table keeps one; every value
  // lies inside values_.
  const auto inValues = [this](uint64_t off, uint64_t len) { return off <= values_.size() && len <= values_.size() - off; };
  if (!slots_.empty()) {
    if (!PowerOfTwo(slots_.size()) || slots_.size() < 16) return false;
    bool free = false;
    for (const Slot& s : slots_) {
      if (!s.klen1) {
        free = true;
        continue;
      }
      if (s.klen1 > 5) return false;
      if (s.inl ? s.ilen > sizeof s.v.bytes : !inValues(s.v.far.off, s.v.far.len)) return false;
    }
    if (!free) return false;
  }
  if (!quad_.empty()) {
    if (!PowerOfTwo(quad_.size()) || quadFar_.size() != (quad_.size() + 63) / 64) return false;
    bool free = false;
    for (size_t i = 0; i < quad_.size(); ++i) {
      if (!quad_[i].key) {
        free = true;
        continue;
      }
      if (((quadFar_[i >> 6] >> (i & 63)) & 1) && quad_[i].v.index >= far_.size()) return false;
    }
    if (!free) return false;
    if (!PowerOfTwo(filter_.size())) return false;
  } else if (!quadFar_.empty()) {
    return false;
  }
  for (const auto& [off, len] : far_)
    if (!inValues(off, len)) return false;
  return true;
}

}  // namespace moling
