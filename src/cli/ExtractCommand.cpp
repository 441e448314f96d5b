// moling-cli extract: what list and body detection find on one page, for
// scripts and for checking a site before writing its markers.
#include <cstdio>
#include <optional>

#include "cli/Cli.h"
#include "cli/Say.h"
#include "net/LinkResolution.h"
#include "net/HttpClient.h"
#include "extract/Extract.h"
#include "text/PageEncoding.h"
#include "text/Gbk.h"

namespace cli {

namespace {

// The help text for -h/--help, printed through Help together with kExtractHelpZh.
constexpr const char* kHelp =
    "Usage: moling-cli extract [--body|--list] [OPTIONS] FILE|URL\n"
    "\n"
    "Detect, without markers, what a collection would take from one page:\n"
    "\n"
    "  --body      (default) the article body of the page, as text with one\n"
    "              paragraph per line (纯文本), or with --html as the HTML the\n"
    "              body markers would cut, without scripts, styles, comments,\n"
    "              forms and link lists\n"
    "  --list      the article links of a list page, one \"title<TAB>address\"\n"
    "              line each; for a URL the address is resolved against it\n"
    "\n"
    "Standard error gets the title found (--body), the number of links (--list)\n"
    "and the proposed start and end markers: texts that cut exactly the detected\n"
    "block from the page, to copy into the collection rules.\n"
    "\n"
    "FILE is a saved page (\"-\" for standard input); URL is fetched with the\n"
    "collection's HTTP client (http:// or https://). A page with no clear body\n"
    "or list is reported as not found (exit 1); nothing is guessed.\n"
    "\n"
    "Options:\n"
    "  --encoding E   the page's encoding: auto (default: byte-order mark, then\n"
    "                 <meta charset>, then UTF-8 if the bytes are valid UTF-8,\n"
    "                 else GBK), gbk or utf8\n"
    "  --text         the body as text (default)\n"
    "  --html         the body as HTML\n"
    "  --utf8-out     write standard output as UTF-8 (default GBK, as the\n"
    "                 collection saves articles), every character kept; in GBK\n"
    "                 output a character GBK lacks is \"?\". Standard error is\n"
    "                 always UTF-8\n"
    "  -h, --help     show this help\n";

bool IsUrl(const std::string& s) { return s.rfind("http://", 0) == 0 || s.rfind("https://", 0) == 0; }

// The page's bytes and the Content-Type it came with.
std::string Fetch(const std::string& url, std::string& contentType) {
  // A failed fetch throws Failure with the client's error text; the Content-Type is returned so
  // ReadPage can use its charset in auto mode.
  moling::HttpClient http;
  std::string body;
  if (!http.Get(url, body)) throw Failure("cannot fetch " + url + ": " + http.error());
  contentType = http.contentType();
  return body;
}

// Marker texts and titles are GBK; they are converted so standard error is always UTF-8, whatever
// --utf8-out says.
void Marker(const char* name, const std::string& gbk) {
  std::fprintf(stderr, "%s: %s\n", name, moling::GbkToUtf8(gbk).c_str());
}

}  // namespace

const CommandOptions& ExtractOptions() {
  static const CommandOptions command{
      .options = {{"body", 0, false},
                  {"list", 0, false},
                  {"encoding", 0, true},
                  {"text", 0, false},
                  {"html", 0, false},
                  {"utf8-out", 0, false}},
      .help = kHelp,
      .helpZh = kExtractHelpZh};
  return command;
}

int RunExtract(const std::vector<std::string>& argv) {
  const CommandOptions& command = ExtractOptions();
  Args args(argv, command.options);
  if (args.has("help")) {
    std::fputs(Help(command.help, command.helpZh), stdout);
    return kOk;
  }
  // The conflicting options are rejected before anything is read or fetched.
  if (args.has("body") && args.has("list")) throw UsageError("give --body or --list, not both");
  if (args.has("text") && args.has("html")) throw UsageError("give --text or --html, not both");
  const bool list = args.has("list");
  // --text and --html only choose how a body is written, so they make no sense with --list.
  if (list && (args.has("text") || args.has("html"))) throw UsageError("--text and --html go with --body");
  moling::PageEncodingMode encoding = moling::PageEncodingMode::kAuto;
  if (const auto e = args.value("encoding")) {
    // An unknown encoding name gives an empty result, which becomes a usage error.
    const auto mode = moling::ParsePageEncodingMode(*e);
    if (!mode) throw UsageError("--encoding takes auto, gbk or utf8");
    encoding = *mode;
  }
  if (args.positional().size() != 1) throw UsageError("give one FILE or URL");
  const std::string source = args.positional().front();
  const bool utf8Out = args.has("utf8-out");
  // UTF-8 output keeps every character: those GBK lacks travel through the
  // GBK core as "&#N;" and come back whole; only GBK output replaces them.
  std::optional<moling::KeepAllCharacters> keepAll;
  // It exists only with --utf8-out and is kept until RunExtract returns, across reading, detection
  // and every write.
  if (utf8Out) keepAll.emplace();
  // With --utf8-out the kept references become UTF-8 characters again; otherwise the GBK text is
  // written as it is.
  auto out = [&](const std::string& gbk) { WriteStdout(utf8Out ? moling::KeptReferencesToUtf8(gbk) : gbk); };

  std::string contentType;
  // For a file or "-" the Content-Type stays empty, so auto mode falls back on the page itself.
  const std::string bytes = IsUrl(source) ? Fetch(source, contentType) : ReadInput(source);
  const moling::GbkPage read = moling::ReadPage(encoding, contentType, bytes, utf8Out);
  const std::string& page = read.text;

  if (list) {
    // A URL source serves as the base address for detection; a file gets an empty one.
    const auto r = moling::DetectList(page, IsUrl(source) ? source : std::string());
    if (!r) throw Failure("no list of article links found");
    // Tells ResolveLink whether the page was read as UTF-8, which it needs to resolve the raw
    // link.
    const bool wasUtf8 = read.charset.name == "UTF-8";
    for (const moling::ListItem& item : r->items) {
      const std::string address =
          IsUrl(source) ? moling::ResolveLink(source, item.hrefRaw, wasUtf8) : item.hrefRaw;
      out(item.titleGbk + "\t" + address + "\n");
    }
    // The count and the proposed markers go to standard error, so standard output holds only the
    // link lines.
    std::fprintf(stderr, "links: %zu\n", r->items.size());
    Marker("start marker", r->proposedStart);
    Marker("end marker", r->proposedEnd);
    return kOk;
  }
  const auto r = moling::DetectBody(page, IsUrl(source) ? source : std::string());
  if (!r) throw Failure("no clear body found");
  if (args.has("html")) {
    out(r->bodyHtmlGbk);
    // A newline is added only when the HTML does not already end with one; empty HTML adds
    // nothing.
    if (!r->bodyHtmlGbk.empty() && r->bodyHtmlGbk.back() != '\n') out("\n");
  } else {
    // The text form always gets a closing newline.
    out(r->bodyTextGbk + "\n");
  }
  Marker("title", r->titleGbk);
  Marker("start marker", r->proposedStart);
  Marker("end marker", r->proposedEnd);
  return kOk;
}

}  // namespace cli
