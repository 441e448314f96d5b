#pragma once
// Shared pieces of the fuzz targets: a property check that stops the run with
// the failing condition, and the split of one input into several fields.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

// A broken property is a finding: abort so that libFuzzer keeps the input
// and the replay test fails.
#define FUZZ_CHECK(cond)                                                             \
  do {                                                                               \
    if (!(cond)) {                                                                   \
      std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                  \
    }                                                                                \
  } while (0)

namespace fuzz {

// The input cut at zero bytes into exactly n fields (missing ones are empty;
// the last one keeps any further zero bytes).
inline std::vector<std::string_view> Fields(const uint8_t* data, size_t size, size_t n) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> out;
  while (out.size() + 1 < n) {
    const size_t z = rest.find('\0');
    if (z == std::string_view::npos) break;
    out.push_back(rest.substr(0, z));
    rest.remove_prefix(z + 1);
  }
  out.push_back(rest);
  out.resize(n);
  return out;
}

// The first byte as switches, the rest as the input.
inline uint8_t TakeFlags(const uint8_t*& data, size_t& size) {
  if (size == 0) return 0;
  --size;
  return *data++;
}

}  // namespace fuzz
