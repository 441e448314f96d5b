#include "collect/CollectionRun.h"

#include <charconv>
#include <limits>
#include <set>

#include "collect/ArticleSteps.h"
#include "collect/CollectTexts.h"
#include "document/HttpClient.h"
#include "spin/SpinText.h"
#include "spin/WordTable.h"
#include "text/Gbk.h"
#include "text/TextPrims.h"

namespace moling {

namespace {

using R = CollectionRules;

constexpr std::string_view kPageTag = "{i}";
constexpr std::string_view kAnchorOpen = "<a";
constexpr std::string_view kAnchorClose = "</a>";
constexpr std::string_view kHrefOpen = "href=\"";
constexpr std::string_view kTagClose = "\">";

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

bool ParseWholeNumber(std::string_view text, int32_t& out) {
  size_t i = 0;
  const size_t n = text.size();
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int base = 10;
  if (i < n && text[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i == n) return false;
  constexpr uint64_t kLimit = uint64_t{1} << 31;  // magnitude of INT32_MIN
  uint64_t v = 0;
  for (; i < n; ++i) {
    const int d = base == 16 ? HexDigit(text[i]) : (IsDigit(text[i]) ? text[i] - '0' : -1);
    if (d < 0) return false;
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    if (v > kLimit) return false;
  }
  if (!negative && v == kLimit) return false;
  out = negative ? static_cast<int32_t>(-static_cast<int64_t>(v)) : static_cast<int32_t>(v);
  return true;
}

bool ParseNumber(std::string_view text, double& out) {
  int32_t whole;
  if (ParseWholeNumber(text, whole)) {
    out = whole;
    return true;
  }
  // [+-] digits [. digits] [e [+-] digits], at least one digit before the
  // exponent; nothing else (no blanks, no "inf").
  size_t i = 0;
  const size_t n = text.size();
  if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
  const size_t numStart = i;
  size_t digits = 0;
  while (i < n && IsDigit(text[i])) ++i, ++digits;
  if (i < n && text[i] == '.') {
    ++i;
    while (i < n && IsDigit(text[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    const size_t expStart = i;
    while (i < n && IsDigit(text[i])) ++i;
    if (i == expStart) return false;
  }
  if (i != n) return false;
  double v = 0;
  const auto [end, ec] = std::from_chars(text.data() + numStart, text.data() + n, v);
  if (ec != std::errc() || end != text.data() + n) return false;
  out = text[0] == '-' ? -v : v;
  return true;
}

std::string CutListRegion(std::string_view page, std::string_view titleStart,
                          std::string_view titleEnd) {
  const long s = TextPos(page, titleStart);
  const long e = TextPos(page, titleEnd);
  return TextCopy(page, s, e - s);
}

// ---------------------------------------------------------------------------
// Link resolution

namespace {

struct Url {
  std::string scheme;  // lower case
  bool hasAuthority = false;
  std::string authority;
  std::string path;
  bool hasQuery = false;
  std::string query;  // without "?"
};

// Position of the ":" that ends a scheme, or npos.
size_t SchemeEnd(std::string_view s) {
  if (s.empty() || !IsAlpha(s[0])) return std::string_view::npos;
  for (size_t i = 1; i < s.size(); ++i) {
    const char c = s[i];
    if (c == ':') return i;
    if (!IsAlpha(c) && !IsDigit(c) && c != '+' && c != '-' && c != '.') break;
  }
  return std::string_view::npos;
}

// Splits a reference (scheme already removed) into authority, path, query;
// the fragment is dropped.
void SplitRest(std::string_view s, Url& u) {
  const size_t hash = s.find('#');
  if (hash != std::string_view::npos) s = s.substr(0, hash);
  if (s.substr(0, 2) == "//") {
    const size_t end = s.find_first_of("/?", 2);
    u.hasAuthority = true;
    u.authority = std::string(s.substr(2, end == std::string_view::npos ? s.npos : end - 2));
    s = end == std::string_view::npos ? std::string_view() : s.substr(end);
  }
  const size_t q = s.find('?');
  u.path = std::string(s.substr(0, q));
  if (q != std::string_view::npos) {
    u.hasQuery = true;
    u.query = std::string(s.substr(q + 1));
  }
}

// http and https take "\" for "/" before the query, as browsers do.
std::string SlashesFixed(std::string_view s) {
  std::string out(s);
  const size_t end = out.find_first_of("?#");
  for (size_t i = 0; i < out.size() && i < end; ++i)
    if (out[i] == '\\') out[i] = '/';
  return out;
}

void PopSegment(std::string& out) {
  const size_t slash = out.rfind('/');
  out.erase(slash == std::string::npos ? 0 : slash);
}

// Dot-segment removal of a hierarchical path.
std::string RemoveDots(std::string in) {
  std::string out;
  size_t p = 0;
  auto rest = [&] { return std::string_view(in).substr(p); };
  while (p < in.size()) {
    const std::string_view r = rest();
    if (r.substr(0, 3) == "../") {
      p += 3;
    } else if (r.substr(0, 2) == "./") {
      p += 2;
    } else if (r.substr(0, 3) == "/./") {
      p += 2;
    } else if (r == "/.") {
      in.replace(p, 2, "/");
    } else if (r.substr(0, 4) == "/../") {
      p += 3;
      PopSegment(out);
    } else if (r == "/..") {
      in.replace(p, 3, "/");
      PopSegment(out);
    } else if (r == "." || r == "..") {
      p = in.size();
    } else {
      const size_t next = in.find('/', p + 1);
      const size_t end = next == std::string::npos ? in.size() : next;
      out.append(in, p, end - p);
      p = end;
    }
  }
  return out;
}

bool NeedsEscape(unsigned char c) {
  switch (c) {
    case '"': case '<': case '>': case '`': case '{': case '}':
      return true;
    default:
      return c <= 0x20 || c >= 0x7F;
  }
}

void AppendEscaped(std::string& out, std::string_view s) {
  static const char kHex[] = "0123456789ABCDEF";
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (NeedsEscape(c)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
}

std::string Compose(const Url& u) {
  std::string out = u.scheme + "://" + u.authority;
  AppendEscaped(out, u.path.empty() ? std::string_view("/") : std::string_view(u.path));
  if (u.hasQuery) {
    out += '?';
    AppendEscaped(out, u.query);
  }
  return out;
}

bool IsHttpScheme(const std::string& s) { return s == "http" || s == "https"; }

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Parses an absolute http(s) address; false for anything else.
bool ParseAbsolute(std::string_view s, Url& u) {
  const size_t se = SchemeEnd(s);
  if (se == std::string_view::npos) return false;
  u.scheme = Lower(s.substr(0, se));
  if (!IsHttpScheme(u.scheme)) return false;
  SplitRest(SlashesFixed(s.substr(se + 1)), u);
  return u.hasAuthority && !u.authority.empty();
}

}  // namespace

std::string ResolveLink(std::string_view base, std::string_view link, bool linkIsGbkFromUtf8) {
  // Blanks around the address and tabs and line breaks inside it are dropped.
  link = TrimView(link);
  std::string ref;
  ref.reserve(link.size());
  for (const char c : link)
    if (c != '\t' && c != '\n' && c != '\r') ref += c;
  if (linkIsGbkFromUtf8) ref = GbkToUtf8(ref);

  const size_t se = SchemeEnd(ref);
  if (se != std::string::npos) {
    Url t;
    // Another scheme (mailto:, javascript:) goes as it is and fails.
    if (!ParseAbsolute(ref, t)) return ref;
    t.path = RemoveDots(std::move(t.path));
    return Compose(t);
  }

  Url b;
  if (!ParseAbsolute(base, b)) return ref;  // no base to resolve against

  Url r;
  SplitRest(SlashesFixed(ref), r);
  Url t;
  t.scheme = b.scheme;
  if (r.hasAuthority) {
    t.hasAuthority = true;
    t.authority = r.authority;
    t.path = RemoveDots(r.path);
    t.hasQuery = r.hasQuery;
    t.query = r.query;
    return Compose(t);
  }
  t.hasAuthority = true;
  t.authority = b.authority;
  if (r.path.empty()) {
    t.path = b.path;
    t.hasQuery = r.hasQuery || b.hasQuery;
    t.query = r.hasQuery ? r.query : b.query;
  } else {
    if (r.path.front() == '/') {
      t.path = RemoveDots(r.path);
    } else {
      const size_t slash = b.path.rfind('/');
      const std::string dir = slash == std::string::npos ? "/" : b.path.substr(0, slash + 1);
      t.path = RemoveDots(dir + r.path);
    }
    t.hasQuery = r.hasQuery;
    t.query = r.query;
  }
  return Compose(t);
}

// ---------------------------------------------------------------------------
// The run

namespace {

class Run {
 public:
  Run(DocumentPort& doc, HttpClient& http, WordLookup& lookup, const std::atomic<bool>* stopping)
      : doc_(doc), rules_(doc.Rules()), http_(http), ctx_(doc, http, lookup, stopping) {}

  void Execute() {
    ctx_.ShowStage(0);
    ctx_.ShowStage(1);
    std::string prefix, suffix;
    if (rules_.get(R::CrawlPages)) {
      const std::string url = rules_.get(R::SourceUrl);
      const long t = TextPos(url, kPageTag);
      prefix = TextCopy(url, 1, t - 1);
      suffix = TextCopy(url, t + 3, static_cast<long>(url.size()));
    }
    int32_t page;
    if (!ParseWholeNumber(rules_.get(R::PageStart), page)) return;

    for (;;) {
      ctx_.ShowStage(2);
      if (rules_.get(R::CrawlPages)) {
        if (page == 1) page = 0;
        ctx_.Check();
        rules_.set(R::SourceUrl, prefix + std::to_string(page) + suffix);
        // Wraps like the 32-bit counter it is.
        const uint32_t u = static_cast<uint32_t>(page);
        page = static_cast<int32_t>(rules_.get(R::PageCountUp) ? u + 1 : u - 1);
      }
      const std::string listUrl = rules_.get(R::SourceUrl);
      // The same list page again would only repeat its articles.
      if (!fetched_.insert(listUrl).second) ctx_.End();
      std::string list;
      ctx_.Retry([&] { return http_.Get(listUrl, list); }, collect_text::kListError);
      ctx_.ShowStage(3);
      if (rules_.get(R::SourceIsUtf8)) list = Utf8ToGbk(list);
      const std::string region =
          CutListRegion(list, rules_.get(R::TitleStart), rules_.get(R::TitleEnd));
      list.clear();
      ctx_.ShowStage(4);
      LinkLoop(listUrl, region);
    }
  }

 private:
  void EndCheck(int32_t counter) {
    const std::string amount = rules_.get(R::CollectCount);
    if (amount.empty()) ctx_.End();
    double n;
    if (!ParseNumber(amount, n)) throw RunEnded{};
    if (static_cast<double>(counter) == n) ctx_.End();
  }

  void LinkLoop(const std::string& listUrl, std::string_view region) {
    std::string article;
    for (int32_t counter = 0;; ++counter) {
      EndCheck(counter);
      const long pe = TextPos(region, kAnchorClose);
      if (pe == 0) return;
      ctx_.ShowStage(5);
      const long pa = TextPos(region, kAnchorOpen);
      const std::string anchor = TextCopy(region, pa, pe - pa + 4);
      const long ph = TextPos(anchor, kHrefOpen);
      const long pq = TextPos(anchor, kTagClose);
      const long alen = static_cast<long>(anchor.size());
      const std::string link = TextCopy(anchor, ph + 6, pq - ph - 6);
      std::string title = TextCopy(anchor, pq + 2, alen - pq - 5);

      const std::string url = ResolveLink(listUrl, link, rules_.get(R::SourceIsUtf8));
      ctx_.Retry([&] { return http_.Get(url, article); }, collect_text::kArticleError);
      ctx_.ShowStage(6);
      if (rules_.get(R::SourceIsUtf8)) article = Utf8ToGbk(article);
      ArticleSteps(ctx_, article, std::move(title));
      ctx_.ShowStage(8);
      region.remove_prefix(static_cast<size_t>(pe) + 3);
    }
  }

  DocumentPort& doc_;
  CollectionRules& rules_;
  HttpClient& http_;
  RunContext ctx_;
  std::set<std::string> fetched_;
};

}  // namespace

void caiji::Execute() {
  if (!OwnerDocument) return;
  try {
    HttpClient http;
    http.SetCancelFlag(Stopping);
    if (!CaFile.empty()) http.SetCaFile(CaFile);
    Query query(DbPath, /*readOnly=*/true);
    FastLookup lookup(query);
    DocumentPort& doc = *OwnerDocument;
    const std::atomic<bool>* stopping = Stopping;
    lookup.SetCancelCheck([&doc, stopping] { return (stopping && *stopping) || !doc.Alive(); });
    // A table that cannot be read would collect every text unspun: say so
    // before the first request and do not start.
    if (doc.Rules().get(CollectionRules::SpinAfterCollect) &&
        lookup.Load() == WordTable::Status::Failed) {
      doc.ShowMessage(collect_text::kNoticeTitle, Utf8ToGbk(lookup.error()));
      return;
    }
    Run(doc, http, lookup, stopping).Execute();
  } catch (const RunEnded&) {
  } catch (const WindowGone&) {
  } catch (const SpinCancelled&) {
  }
}

StartResult StartCollection(std::shared_ptr<DocumentPort> doc, std::string dbPath) {
  CollectionRules& rules = doc->Rules();
  const std::string url = rules.get(R::SourceUrl);
  if (url.empty() || url == "http://" || url == "https://" ||
      (rules.get(R::CrawlPages) && TextPos(url, kPageTag) == 0))
    return StartResult::RulesMissing;
  auto run = std::make_shared<caiji>();
  run->OwnerDocument = std::move(doc);
  run->DbPath = std::move(dbPath);
  Workers::Instance().Start([run] { run->Execute(); });
  return StartResult::Started;
}

}  // namespace moling
