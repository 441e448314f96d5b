#include "text/Gbk.h"

#include <algorithm>

#include <QStringDecoder>
#include <QStringEncoder>

namespace moling {

namespace {

// One codec pair per thread: looking a converter up by name costs far more
// than converting a word, and the word table converts thousands of them.
struct Codecs {
  QStringDecoder dec{"GBK", QStringConverter::Flag::Stateless};
  QStringEncoder enc{"GBK", QStringConverter::Flag::Stateless};
};
Codecs& ThreadCodecs() {
  thread_local Codecs codecs;
  return codecs;
}

// The codec keeps an unfinished character from one call to the next; every
// conversion starts afresh, as with a new codec.
std::string CodecToGbk(const QString& s) {
  QStringEncoder& enc = ThreadCodecs().enc;
  enc.resetState();
  const QByteArray b = enc.encode(s);
  return std::string(b.constData(), static_cast<size_t>(b.size()));
}

QString CodecFromGbk(std::string_view gbk) {
  QStringDecoder& dec = ThreadCodecs().dec;
  dec.resetState();
  if (!gbk.empty() && static_cast<unsigned char>(gbk.back()) >= 0x80) {
    // The decoder drops a lead byte at the very end; behind a line feed it
    // becomes U+FFFD like any other broken character.
    QByteArray padded(gbk.data(), static_cast<qsizetype>(gbk.size()));
    padded.append('\n');
    QString s = dec.decode(padded);
    s.chop(1);
    return s;
  }
  return dec.decode(QByteArrayView(gbk.data(), static_cast<qsizetype>(gbk.size())));
}

std::string CodecUtf8ToGbk(std::string_view utf8) {
  QString u = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
  // Invalid UTF-8 decodes to U+FFFD, which GBK lacks; make it '?' explicitly.
  u.replace(QChar(0xFFFD), QChar('?'));
  return CodecToGbk(u);
}

std::string CodecGbkToUtf8(std::string_view gbk) {
  const QByteArray b = CodecFromGbk(gbk).toUtf8();
  return std::string(b.constData(), static_cast<size_t>(b.size()));
}

// Whether s is exactly n pieces, each ended by sep.
template <class S, class C>
bool Lined(const S& s, C sep, size_t n) {
  return s.size() > 0 && s.back() == sep && static_cast<size_t>(std::count(s.begin(), s.end(), sep)) == n;
}

// Whether the double-byte character k decodes to one BMP code point other
// than U+FFFD: the code point, or 0.
char16_t SingleCodePoint(QStringView decoded) {
  if (decoded.size() != 1) return 0;
  const char16_t u = decoded[0].unicode();
  if (u < 0x80 || u == 0xFFFD || QChar::isSurrogate(u)) return 0;
  return u;
}

CodecFacts BuildFacts() {
  CodecFacts f;
  // Every ASCII byte in one call each way; should that not give the bytes
  // back, each byte is asked about on its own.
  std::string ascii(0x80, '\0');
  for (unsigned c = 0; c < 0x80; ++c) ascii[c] = static_cast<char>(c);
  const bool asciiWhole = CodecGbkToUtf8(ascii) == ascii && CodecUtf8ToGbk(ascii) == ascii;
  for (unsigned c = 0; c < 0x80; ++c) {
    if (asciiWhole) {
      f.asciiOk[c] = true;
      continue;
    }
    const std::string one(1, static_cast<char>(c));
    f.asciiOk[c] = CodecGbkToUtf8(one) == one && CodecUtf8ToGbk(one) == one;
  }

  // Every double-byte character, each behind a line feed, decoded in one
  // call; the codec is stateless between whole characters, so each piece is
  // what the character alone decodes to. The code points found are encoded
  // back the same way. Should the pieces not line up, each character is
  // asked about on its own.
  std::vector<uint16_t> pairs;
  pairs.reserve(126 * 190);
  for (unsigned lead = 0x81; lead <= 0xFE; ++lead)
    for (unsigned trail = 0x40; trail <= 0xFE; ++trail)
      if (trail != 0x7F) pairs.push_back(static_cast<uint16_t>(lead << 8 | trail));
  std::string bytes(pairs.size() * 3, '\n');
  for (size_t i = 0; i < pairs.size(); ++i) {
    bytes[3 * i] = static_cast<char>(pairs[i] >> 8);
    bytes[3 * i + 1] = static_cast<char>(pairs[i] & 0xFF);
  }
  const QString decoded = CodecFromGbk(bytes);
  std::vector<char16_t> cps(pairs.size(), 0);
  const bool decodedLined = Lined(decoded, QChar('\n'), pairs.size());
  for (qsizetype i = 0, at = 0; i < static_cast<qsizetype>(pairs.size()); ++i) {
    if (!decodedLined) {
      cps[i] = SingleCodePoint(CodecFromGbk(std::string_view(bytes).substr(3 * i, 2)));
      continue;
    }
    const qsizetype end = decoded.indexOf(QChar('\n'), at);
    cps[i] = SingleCodePoint(QStringView(decoded).mid(at, end - at));
    at = end + 1;
  }
  size_t candidates = 0;
  for (const char16_t u : cps) candidates += u != 0;
  QString back(static_cast<qsizetype>(candidates * 2), Qt::Uninitialized);
  {
    QChar* o = back.data();
    for (const char16_t u : cps)
      if (u) *o++ = QChar(u), *o++ = QChar('\n');
  }
  const std::string encoded = CodecToGbk(back);
  const bool lined = Lined(std::string_view(encoded), '\n', candidates);
  size_t at = 0;  // the next piece of encoded
  for (size_t i = 0; i < pairs.size(); ++i) {
    const char16_t u = cps[i];
    if (!u) continue;
    std::string alone;
    std::string_view again;
    if (lined) {
      const size_t end = encoded.find('\n', at);
      again = std::string_view(encoded).substr(at, end - at);
      at = end + 1;
    } else {
      again = alone = CodecToGbk(QString(QChar(u)));
    }
    // The first character that maps to a code point and back owns it.
    if (f.toGbk[u] != 0 || again != std::string_view(bytes).substr(3 * i, 2)) continue;
    f.pairOk[pairs[i] >> 6] |= uint64_t{1} << (pairs[i] & 63);
    f.toGbk[u] = pairs[i];
    f.fromGbk[pairs[i]] = u;
  }

  const std::string ah = "\xB0\xA1";
  const std::string ahUtf8 = CodecGbkToUtf8(ah);
  for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
    const char l = static_cast<char>(lead);
    f.dropsAtEnd[lead] = CodecGbkToUtf8(std::string(1, l)).empty() && CodecGbkToUtf8(std::string("a") + l) == "a" &&
                         CodecGbkToUtf8(ah + l) == ahUtf8;
  }
  return f;
}

}  // namespace

const CodecFacts& GbkFacts() {
  static const CodecFacts facts = BuildFacts();
  return facts;
}

bool TableUtf8ToGbk(const CodecFacts& f, std::string_view utf8, std::string& out) {
  // Never longer than the UTF-8: one byte stays one, two or three become two.
  const size_t base = out.size();
  out.resize(base + utf8.size());
  char* o = out.data() + base;
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const auto* e = p + utf8.size();
  while (p < e) {
    if (*p < 0x80 && f.asciiOk[*p]) {
      *o++ = static_cast<char>(*p++);
      continue;
    }
    uint32_t cp = 0;
    if (!NextBmpCodePoint(p, e, cp) || cp < 0x80) return false;
    const uint16_t g = f.toGbk[cp];
    if (g == 0) return false;
    *o++ = static_cast<char>(g >> 8);
    *o++ = static_cast<char>(g & 0xFF);
  }
  out.resize(static_cast<size_t>(o - out.data()));
  return true;
}

std::string ToGbk(const QString& s) {
  if (s.isEmpty()) return {};
  const CodecFacts& f = GbkFacts();
  std::string out;
  out.resize(static_cast<size_t>(s.size()) * 2);
  char* o = out.data();
  for (const QChar qc : s) {
    const char16_t u = qc.unicode();
    if (u < 0x80 && f.asciiOk[u]) {
      *o++ = static_cast<char>(u);
      continue;
    }
    const uint16_t g = f.toGbk[u];
    if (g == 0) return CodecToGbk(s);
    *o++ = static_cast<char>(g >> 8);
    *o++ = static_cast<char>(g & 0xFF);
  }
  out.resize(static_cast<size_t>(o - out.data()));
  return out;
}

QString FromGbk(std::string_view gbk) {
  if (gbk.empty()) return QString();
  const CodecFacts& f = GbkFacts();
  QString s(static_cast<qsizetype>(gbk.size()), Qt::Uninitialized);
  char16_t* o = reinterpret_cast<char16_t*>(s.data());
  const auto* p = reinterpret_cast<const unsigned char*>(gbk.data());
  const auto* e = p + gbk.size();
  while (p < e) {
    if (*p < 0x80) {
      if (!f.asciiOk[*p]) return CodecFromGbk(gbk);
      *o++ = *p++;
    } else {
      if (e - p < 2 || !f.PairOk(p[0], p[1])) return CodecFromGbk(gbk);
      *o++ = f.fromGbk[p[0] << 8 | p[1]];
      p += 2;
    }
  }
  s.truncate(o - reinterpret_cast<char16_t*>(s.data()));
  return s;
}

std::string Utf8ToGbk(std::string_view utf8) {
  if (utf8.empty()) return {};  // no need to learn the tables for nothing
  std::string out;
  out.reserve(utf8.size());
  if (TableUtf8ToGbk(GbkFacts(), utf8, out)) return out;
  return CodecUtf8ToGbk(utf8);
}

std::string GbkToUtf8(std::string_view gbk) {
  if (gbk.empty()) return {};
  const CodecFacts& f = GbkFacts();
  std::string out;
  out.resize(gbk.size() / 2 * 3 + gbk.size() % 2);  // at most 3 bytes per 2
  char* o = out.data();
  const auto* p = reinterpret_cast<const unsigned char*>(gbk.data());
  const auto* e = p + gbk.size();
  while (p < e) {
    if (*p < 0x80) {
      if (!f.asciiOk[*p]) return CodecGbkToUtf8(gbk);
      *o++ = static_cast<char>(*p++);
      continue;
    }
    if (e - p < 2 || !f.PairOk(p[0], p[1])) return CodecGbkToUtf8(gbk);
    const char16_t u = f.fromGbk[p[0] << 8 | p[1]];
    p += 2;
    if (u < 0x800) {
      *o++ = static_cast<char>(0xC0 | u >> 6);
      *o++ = static_cast<char>(0x80 | (u & 0x3F));
    } else {
      *o++ = static_cast<char>(0xE0 | u >> 12);
      *o++ = static_cast<char>(0x80 | (u >> 6 & 0x3F));
      *o++ = static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  out.resize(static_cast<size_t>(o - out.data()));
  return out;
}

namespace {

// True when GBK has the character (it encodes to something other than '?').
bool GbkHas(char32_t cp) {
  if (cp == '?') return true;
  const QString one = QString::fromUcs4(&cp, 1);
  return ToGbk(one) != "?";
}

}  // namespace

std::string ToGbkKeepingAll(const QString& s) {
  std::string plain = ToGbk(s);
  if (std::count(plain.begin(), plain.end(), '?') == s.count(QChar('?'))) return plain;
  std::string out;
  QString run;  // characters GBK has, converted together
  const auto flush = [&] {
    out += ToGbk(run);
    run.clear();
  };
  for (qsizetype i = 0; i < s.size(); ++i) {
    char32_t cp = s[i].unicode();
    qsizetype n = 1;
    if (s[i].isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) {
      cp = QChar::surrogateToUcs4(s[i], s[i + 1]);
      n = 2;
    }
    if (GbkHas(cp)) {
      run += s.mid(i, n);
    } else {
      flush();
      out += "&#" + std::to_string(static_cast<unsigned long>(cp)) + ";";
    }
    i += n - 1;
  }
  flush();
  return out;
}

std::string KeptReferencesToUtf8(std::string_view gbk) {
  const std::string utf8 = GbkToUtf8(gbk);
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size(); ++i) {
    if (utf8.compare(i, 2, "&#") == 0) {
      size_t j = i + 2;
      unsigned long cp = 0;
      while (j < utf8.size() && j < i + 10 && utf8[j] >= '0' && utf8[j] <= '9') cp = cp * 10 + (utf8[j++] - '0');
      if (j > i + 2 && j < utf8.size() && utf8[j] == ';' && cp > 0x7F && cp <= 0x10FFFF &&
          !(cp >= 0xD800 && cp <= 0xDFFF) && !GbkHas(static_cast<char32_t>(cp))) {
        const char32_t c = static_cast<char32_t>(cp);
        out += QString::fromUcs4(&c, 1).toStdString();
        i = j;
        continue;
      }
    }
    out += utf8[i];
  }
  return out;
}

}  // namespace moling
