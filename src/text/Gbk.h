#pragma once
// Conversions between the system's GBK byte strings and Unicode.
#include <QString>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace moling {

// Unicode -> GBK; characters GBK lacks become '?'.
std::string ToGbk(const QString& s);
// Unicode -> GBK; each character GBK lacks becomes its numeric character
// reference "&#N;" (decimal), so nothing is lost (KeptReferencesToUtf8 undoes it).
std::string ToGbkKeepingAll(const QString& s);
// GBK -> UTF-8, with every "&#N;" whose character GBK lacks turned back into
// that character.
std::string KeptReferencesToUtf8(std::string_view gbk);
// GBK -> Unicode; bytes that are not GBK become U+FFFD.
QString FromGbk(std::string_view gbk);

// UTF-8 -> GBK. Characters GBK lacks and bytes that are not UTF-8 become '?'.
std::string Utf8ToGbk(std::string_view utf8);
// GBK -> UTF-8.
std::string GbkToUtf8(std::string_view gbk);

// What the codec does with plain text, learnt once per process from the codec
// itself (in a few bulk calls), for converting without it. A text made only of
// the characters covered here converts character by character; anything else
// (broken bytes, characters GBK lacks, code points outside these tables) goes
// through the codec, so no conversion ever depends on a guess.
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
  // Double-byte character -> its code point, where PairOk.
  std::vector<char16_t> fromGbk = std::vector<char16_t>(65536, 0);

  bool PairOk(unsigned lead, unsigned trail) const {
    const unsigned i = lead << 8 | trail;
    return (pairOk[i >> 6] >> (i & 63)) & 1u;
  }
};
const CodecFacts& GbkFacts();

// Strict UTF-8 (shortest forms, no surrogates) within the BMP, which is all
// the tables cover. Advances p on success.
inline bool NextBmpCodePoint(const unsigned char*& p, const unsigned char* e, uint32_t& cp) {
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
  return false;
}

// Utf8ToGbk through the tables, appending to out; false (out then holds
// garbage) when some part of the text is not covered by them.
bool TableUtf8ToGbk(const CodecFacts& f, std::string_view utf8, std::string& out);

}  // namespace moling
