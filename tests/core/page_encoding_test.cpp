/*
 * Tests how a page's charset is found and how the page is turned into GBK. DetectPageCharset
 * returns a charset name and the rule that chose it: the header, a byte-order mark, a meta tag,
 * the UTF-8 default, or GBK when the bytes are not valid UTF-8. ReadPage runs that detection, or
 * follows a forced mode, and returns the GBK text along with counts of unmapped characters and
 * invalid bytes. The cases build their page bytes by encoding UTF-8 source text with Qt, so a
 * single expected text serves every charset.
 */
#include "text/PageEncoding.h"

#include <gtest/gtest.h>

#include <QStringEncoder>

#include "TestSupport.h"
#include "text/Gbk.h"

using namespace moling;
using testsupport::G;

namespace {

// UTF-8 text in another charset.
std::string Encode(const char* charset, const std::string& utf8) {
  // An unknown charset name makes the encoder invalid; the check reports the name so a mistyped
  // case fails visibly.
  QStringEncoder enc(charset);
  EXPECT_TRUE(enc.isValid()) << charset;
  // The source literals are UTF-8, so they are decoded into a QString before being encoded into
  // the target charset.
  const QByteArray b = enc.encode(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())));
  return std::string(b.constData(), static_cast<size_t>(b.size()));
}

// A small article page in characters that GBK, GB18030 and Big5 all have.
std::string Page(const std::string& head) {
  // Every character used here must exist in GBK, GB18030 and Big5, so the conversion loop can
  // expect zero unmapped characters for every case.
  return "<html><head>" + head + "<title>中文標題 繁體字</title></head><body><div id=\"c\">正文：測試。</div></body></html>";
}

// One detection row: the page is written in pageCharset, and contentType, head and bom feed
// detection; want and source are the expected name and rule.
struct DetectCase {
  const char* what;
  const char* pageCharset;  // how the page bytes are written
  std::string contentType;
  std::string head;         // inside <head>
  // When set, the UTF-8 byte-order mark is prepended after encoding; the table sets it only for
  // UTF-8 pages.
  bool bom;
  const char* want;
  CharsetSource source;
};

}  // namespace

TEST(PageEncoding, DetectionOrderAndConversionToGbk) {
  const std::string metaUtf8 = "<meta charset=\"utf-8\">";
  const std::string equivGb = "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\">";
  const std::string equivBig5 = "<META HTTP-EQUIV=Content-Type CONTENT='text/html; charset=BIG5'>";
  // Example from the table: "latin1 header on gbk" has its ISO-8859-1 header passed over and no
  // meta, and the GB18030 bytes are not valid UTF-8, so detection gives GBK with kNotUtf8. A
  // gb2312 label is reported as "GBK".
  const DetectCase cases[] = {
      // UTF-8 pages
      {"utf8 header", "UTF-8", "text/html; charset=UTF-8", "", false, "UTF-8", CharsetSource::kHeader},
      {"utf8 quoted header", "UTF-8", "text/html;charset=\"utf-8\"", "", false, "UTF-8", CharsetSource::kHeader},
      {"utf8 bom", "UTF-8", "text/html", "", true, "UTF-8", CharsetSource::kBom},
      {"utf8 meta", "UTF-8", "", metaUtf8, false, "UTF-8", CharsetSource::kMeta},
      {"utf8 none", "UTF-8", "", "", false, "UTF-8", CharsetSource::kDefault},
      // GB18030 pages (GBK and GB2312 labels name the same bytes)
      {"gb18030 header", "GB18030", "text/html; charset=gb18030", "", false, "GB18030", CharsetSource::kHeader},
      {"gb18030 meta", "GB18030", "", "<meta charset=GB18030>", false, "GB18030", CharsetSource::kMeta},
      {"gb2312 http-equiv", "GB18030", "", equivGb, false, "GBK", CharsetSource::kMeta},
      {"gbk none", "GB18030", "", "", false, "GBK", CharsetSource::kNotUtf8},
      // Big5 pages
      {"big5 header", "Big5", "text/html; charset=big5", "", false, "Big5", CharsetSource::kHeader},
      {"big5 http-equiv", "Big5", "", equivBig5, false, "Big5", CharsetSource::kMeta},
      // The order: header before BOM before meta
      {"header beats meta", "UTF-8", "text/html; charset=utf-8", equivGb, false, "UTF-8", CharsetSource::kHeader},
      {"bom beats meta", "UTF-8", "", equivGb, true, "UTF-8", CharsetSource::kBom},
      {"header before bom", "UTF-8", "text/html; charset=utf-8", "", true, "UTF-8", CharsetSource::kHeader},
      // Declarations passed over: the next rule decides
      {"latin1 header on gbk", "GB18030", "text/html; charset=ISO-8859-1", "", false, "GBK", CharsetSource::kNotUtf8},
      {"unknown header, meta", "Big5", "text/html; charset=x-nonsense", equivBig5, false, "Big5", CharsetSource::kMeta},
      {"no charset parameter", "UTF-8", "text/html", metaUtf8, false, "UTF-8", CharsetSource::kMeta},
  };
  for (const DetectCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::string page = Encode(c.pageCharset, Page(c.head));
    if (c.bom) page = "\xEF\xBB\xBF" + page;
    const PageCharset cs = DetectPageCharset(c.contentType, page);
    EXPECT_EQ(cs.name, c.want);
    EXPECT_EQ(cs.source, c.source);
    // The conversion must agree with detection for every row: the text matches the GBK form of the
    // same page, with nothing lost.
    const GbkPage out = ReadPage(PageEncodingMode::kAuto, c.contentType, page);
    EXPECT_EQ(out.text, G(Page(c.head).c_str()));
    EXPECT_EQ(out.unmapped, 0);
    EXPECT_EQ(out.invalid, 0);
  }
}

TEST(PageEncoding, AMetaAfterTheFirst4KbIsNotRead) {
  // The filler is over 4100 bytes, so in "late" the meta starts past the first 4 KB and detection
  // falls through to the not-UTF-8 rule.
  const std::string filler = "<!--" + std::string(4100, 'x') + "-->";
  const std::string late = Encode("GB18030", "<html>" + filler + "<meta charset=gb2312>中文</html>");
  EXPECT_EQ(DetectPageCharset("", late).source, CharsetSource::kNotUtf8);
  const std::string early = Encode("GB18030", "<html><meta charset=gb2312>" + filler + "中文</html>");
  EXPECT_EQ(DetectPageCharset("", early).source, CharsetSource::kMeta);
}

TEST(PageEncoding, CharactersGbkLacksAndBrokenBytesBecomeQuestionMarksAndAreCounted) {
  // U+1F600 and a Korean syllable are not in GBK; a literal '?' is kept.
  const GbkPage utf8 = ReadPage(PageEncodingMode::kAuto, "text/html; charset=utf-8",
                                "a?\xF0\x9F\x98\x80中\xEA\xB0\x80\xFF" "b");
  // Trace: 'a' and '?' are kept, the emoji gives one '?', 中 converts, the Korean syllable gives
  // '?', \xFF gives '?', then 'b'. That is two unmapped characters and one invalid byte.
  EXPECT_EQ(utf8.text, "a??" + G("中") + "??b");
  EXPECT_EQ(utf8.unmapped, 2);
  EXPECT_EQ(utf8.invalid, 1);
  // A four-byte GB18030 character outside GBK.
  const GbkPage gb = ReadPage(PageEncodingMode::kAuto, "text/html; charset=gb18030",
                              Encode("GB18030", "前\xF0\xA0\x80\x80后"));
  // The four-byte character becomes a single '?' and is counted as unmapped, not invalid.
  EXPECT_EQ(gb.text, G("前") + "?" + G("后"));
  EXPECT_EQ(gb.unmapped, 1);
}

TEST(PageEncoding, GbkPagesAreKeptByteForByte) {
  std::string bytes = G("标题") + "\x80 \xFF\x81";  // euro sign, then broken bytes
  const GbkPage out = ReadPage(PageEncodingMode::kAuto, "text/html; charset=gbk", bytes);
  // A GBK page comes back unchanged, broken bytes included; kGbk mode does the same even when the
  // header says UTF-8.
  EXPECT_EQ(out.text, bytes);
  EXPECT_EQ(ReadPage(PageEncodingMode::kGbk, "text/html; charset=utf-8", bytes).text, bytes);
}

TEST(PageEncoding, TheUtf8ChoiceMatchesThePlainConversion) {
  const std::string page = Page("") + "\xF0\x9F\x98\x80 \xC3";
  // The forced UTF-8 mode ignores the gbk header, and a cut-short trailing byte is handled exactly
  // as Utf8ToGbk handles it.
  const GbkPage out = ReadPage(PageEncodingMode::kUtf8, "text/html; charset=gbk", page);
  EXPECT_EQ(out.text, Utf8ToGbk(page));
  EXPECT_EQ(out.charset.source, CharsetSource::kRuleSet);
}

TEST(PageEncoding, Utf16PagesByTheirMark) {
  QStringEncoder le("UTF-16LE");
  const QByteArray b = le.encode(QString::fromUtf8("中文"));
  // No header is given, so only the little-endian mark in front of the UTF-16LE bytes can identify
  // the page.
  const std::string page = "\xFF\xFE" + std::string(b.constData(), static_cast<size_t>(b.size()));
  const GbkPage out = ReadPage(PageEncodingMode::kAuto, "", page);
  EXPECT_EQ(out.charset.name, "UTF-16LE");
  EXPECT_EQ(out.text, G("中文"));
}

TEST(PageEncoding, TheReasonNamesTheCharsetAndTheRule) {
  const PageCharset header = DetectPageCharset("text/html; charset=UTF-8", "x");
  // The reason comes back in GBK and is converted for comparison; it names the label in lowercase
  // even though the header wrote "UTF-8".
  EXPECT_EQ(GbkToUtf8(CharsetReason(header)), "UTF-8 (HTTP 响应头 Content-Type: charset=utf-8)");
  const PageCharset ignored = DetectPageCharset("text/html; charset=iso-8859-1", "\xD6\xD0");
  // A passed-over declaration is still named in the reason, after the rule that decided.
  EXPECT_EQ(GbkToUtf8(CharsetReason(ignored)), "GBK (未声明编码, 不是有效的 UTF-8; 忽略声明的 iso-8859-1)");
}

TEST(PageEncoding, ModeNames) {
  // Parsing trims blanks and ignores case; an empty name or an unsupported name such as big5 gives
  // nullopt.
  const std::pair<const char*, std::optional<PageEncodingMode>> cases[] = {
      {"auto", PageEncodingMode::kAuto}, {" AUTO ", PageEncodingMode::kAuto},
      {"gbk", PageEncodingMode::kGbk},   {"utf8", PageEncodingMode::kUtf8},
      {"UTF-8", PageEncodingMode::kUtf8}, {"", std::nullopt},
      {"big5", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(ParsePageEncodingMode(text), want) << text;
  // Each mode's name must parse back to the same mode.
  for (auto m : {PageEncodingMode::kAuto, PageEncodingMode::kGbk, PageEncodingMode::kUtf8})
    EXPECT_EQ(ParsePageEncodingMode(PageEncodingModeName(m)), m);
}

TEST(PageEncoding, Utf8Validation) {
  // The empty string counts as valid; overlong forms, surrogates, values above U+10FFFF and
  // truncated sequences are rejected.
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {"plain ascii", true},
      {"中文 \xF0\x9F\x98\x80", true},
      {"\xC0\x80", false},              // overlong NUL
      {"\xE0\x80\xAF", false},          // overlong
      {"\xED\xA0\x80", false},          // surrogate
      {"\xF4\x90\x80\x80", false},      // above U+10FFFF
      {"\xE4\xB8", false},              // cut short
      {G("中文"), false},                // GBK
      {"\xC2\xA0\xEF\xBF\xBD", true},
  };
  for (const auto& [bytes, want] : cases) EXPECT_EQ(IsValidUtf8(bytes), want) << bytes;
}
