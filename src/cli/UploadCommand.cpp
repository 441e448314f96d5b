// moling-cli upload: one upload request, as the window's "上传" sends it.
#include <cstdio>

#include "cli/Cli.h"
#include "cli/Say.h"
#include "net/FailureCause.h"
#include "cli/InputEncoding.h"
#include "database/Database.h"
#include "net/HttpClient.h"
#include "net/Upload.h"
#include "net/WordPress.h"
#include "text/Gbk.h"
#include "text/TextEncoding.h"

namespace cli {

namespace {

// The help text printed by --help; it documents the two paths RunUpload chooses between: the GBK
// form POST to --url, and a WordPress post through --wordpress-url.
constexpr const char* kHelp =
    "Usage: moling-cli upload --url URL [--title TITLE]\n"
    "                         [--category-item \"要闻--12\" | --category NAME] [FILE]\n"
    "       moling-cli upload --wordpress-url SITE --wordpress-user USER\n"
    "                         [--post-status S] [--title TITLE] [--category NAME] [FILE]\n"
    "\n"
    "Post one article to an upload interface, in the form the window's \"上传\"\n"
    "sends: bt=TITLE&lr=TEXT&fl=CATEGORY, GBK, percent-encoded, HTTP/1.0 POST.\n"
    "The text is FILE or, without FILE or with \"-\", standard input; its line\n"
    "breaks are sent as CR LF.\n"
    "\n"
    "Options:\n"
    "  --url URL             the interface address (http:// or https://)\n"
    "  --title TITLE         the article's title (default: empty)\n"
    "  --category-item ITEM  a category item \"name--value\": the value after the\n"
    "                        first \"--\" is sent, trimmed\n"
    "  --category NAME       a category name (要闻, 国内, ...): its value is read\n"
    "                        from the database's settings\n"
    "  --db PATH             database for --category (default: db1.mdb in the\n"
    "                        working folder)\n"
    "  --encoding E          auto (default), gbk or utf8: how the text is read;\n"
    "                        auto takes a UTF-8 byte-order mark, or valid UTF-8\n"
    "                        holding non-ASCII bytes, as UTF-8, anything else as\n"
    "                        GBK. It is sent as GBK; characters GBK lacks become\n"
    "                        \"?\" and their count is printed on standard error\n"
    "  --utf8                the same as --encoding utf8\n"
    "  -h, --help            show this help\n"
    "\n"
    "WordPress (instead of --url): the article becomes a post of the site,\n"
    "created through its REST API with an application password:\n"
    "  --wordpress-url SITE  the site's address (its REST API is found from the\n"
    "                        front page)\n"
    "  --wordpress-user USER the login name the application password belongs to\n"
    "  --post-status S       publish (default), draft or pending\n"
    "  --category NAME       the post's category, by its name on the site; a\n"
    "                        name the site lacks is an error and nothing is posted\n"
    "The password is MOLING_WP_PASSWORD, else the one kept for SITE and USER in\n"
    "wordpress-passwords beside the database (see --db), which is used only\n"
    "when it is a regular file of yours that no one else may read or write\n"
    "(otherwise the error says how to mend it, as \"chmod 600 FILE\"). Each\n"
    "line of the text becomes a paragraph; title and text keep every character\n"
    "(UTF-8). Prints\n"
    "上传成功 with the post's id and address and exits 0; otherwise prints why\n"
    "(wrong password, no right to publish, no WordPress there, ...) and exits 1.\n"
    "\n"
    "Without a category the form ends in \"&fl=\". TITLE and ITEM are given in\n"
    "UTF-8 and sent as GBK. Prints 上传成功 and exits 0 when the server answers\n"
    "2xx without a redirect; otherwise prints 请查询网络是否畅通 with the reason on\n"
    "standard error and exits 1.\n";

// The text as UTF-8, every character kept: a UTF-8 input as it is, a GBK
// one converted.
std::string TextAsUtf8(const Args& args) {
  // Without a FILE argument the text is read from "-", which the help defines as standard input.
  const std::string input = args.positional().empty() ? "-" : args.positional()[0];
  std::string bytes = ReadDocumentText(input);
  const moling::FileEncoding encoding = EncodingOf(args);
  // The input counts as UTF-8 when --utf8 or --encoding utf8 forces it, or when the mode is auto
  // and the bytes look like UTF-8. With --encoding gbk, even valid UTF-8 bytes take the GBK branch
  // and are converted.
  const bool utf8 = encoding == moling::FileEncoding::Utf8 ||
                    (encoding == moling::FileEncoding::Auto && moling::LooksLikeUtf8(bytes));
  if (!utf8) return moling::GbkToUtf8(bytes);
  // Only on the UTF-8 path is a leading byte-order mark dropped. A GBK input never reaches this
  // line, and an input shorter than three bytes simply fails the comparison.
  if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
  return bytes;
}

// The WordPress path takes the same text and title as the form path, but keeps them in UTF-8 and
// sends them through WordPressClient instead of SendUpload.
int UploadToWordPress(const Args& args) {
  // --category-item and --url belong to the form path, so they are rejected here. --category is
  // accepted, but on this path it names a category on the site.
  if (args.has("url") || args.has("category-item"))
    throw UsageError("--wordpress-url takes --category NAME, not --url or --category-item");
  const auto user = args.value("wordpress-user");
  if (!user) throw UsageError("missing --wordpress-user");
  if (args.positional().size() > 1) throw UsageError("one text FILE at most");
  moling::WordPressSite site;
  // Dereferencing is sound because RunUpload calls this function only after
  // args.has("wordpress-url").
  site.url = *args.value("wordpress-url");
  site.user = *user;
  // Without --post-status, site.status keeps the value WordPressSite starts with.
  if (auto s = args.value("post-status")) {
    const auto status = moling::ParsePostStatus(*s);
    if (!status) throw UsageError("--post-status takes publish, draft or pending");
    site.status = *status;
  }
  // The password is found before any network work. The database path matters because the help
  // places the wordpress-passwords file beside the database.
  site.password =
      moling::WordPressPassword(args.value("db").value_or(DefaultDbPath()), site.url, site.user, &site.passwordRefused);
  // The text is read and turned into paragraphs before the interrupt handler is installed and
  // before any request, so an unreadable FILE fails without touching the site.
  const std::string html = moling::TextToParagraphs(TextAsUtf8(args));

  InstallInterruptHandler();
  moling::HttpClient client;
  client.SetCancelFlag(&Interrupted());
  moling::WordPressClient wordpress(client, site);
  moling::WordPressPost post;
  // The three steps short-circuit. A failed Connect skips the category lookup, and a category the
  // site lacks stops the chain before Post, so nothing is posted. Without --category an empty name
  // is passed.
  if (wordpress.Connect() && wordpress.FindCategory(args.value("category").value_or("")) &&
      wordpress.Post(args.value("title").value_or(""), html, post)) {
    std::printf("上传成功 %ld %s\n", post.id, post.link.c_str());
    return kOk;
  }
  if (Interrupted()) return kInterrupted;
  // Whichever step failed leaves its reason in message(), and that reason is printed.
  std::fprintf(stderr, "%s\n", wordpress.message().c_str());
  return kFailed;
}

}  // namespace

const CommandOptions& UploadOptions() {
  // The table is built once on first call and returned by reference. The third field is true for
  // every option here, and WordsOptions uses false for its bare flags.
  static const CommandOptions command{
      .options = {{"url", 0, true},
                  {"title", 0, true},
                  {"category-item", 0, true},
                  {"category", 0, true},
                  {"db", 0, true},
                  {"wordpress-url", 0, true},
                  {"wordpress-user", 0, true},
                  {"post-status", 0, true},
                  kUtf8Option,
                  kEncodingOption},
      .help = kHelp,
      .helpZh = kUploadHelpZh};
  return command;
}

int RunUpload(const std::vector<std::string>& argv) {
  const CommandOptions& command = UploadOptions();
  Args args(argv, command.options);
  if (args.has("help")) {
    std::fputs(Help(command.help, command.helpZh), stdout);
    return kOk;
  }
  // The WordPress check comes first, so --wordpress-url together with --url gets the WordPress
  // path's own error, not the "missing --url" one.
  if (args.has("wordpress-url")) return UploadToWordPress(args);
  const auto url = args.value("url");
  if (!url) throw UsageError("missing --url (or --wordpress-url)");
  // At most one category source is allowed. With neither, category stays empty and, per the help,
  // the form ends in "&fl=".
  if (args.has("category") && args.has("category-item"))
    throw UsageError("give --category or --category-item, not both");
  if (args.positional().size() > 1) throw UsageError("one text FILE at most");

  std::string category;
  // The item arrives in UTF-8 and is converted to GBK before its value is cut out. For example,
  // "要闻--12" is sent as "12".
  if (auto item = args.value("category-item")) {
    category = moling::CategoryValue(ArgGbk(*item));
  } else if (auto name = args.value("category")) {
    const std::string gbkName = ArgGbk(*name);
    const int index = moling::CategoryIndex(gbkName);
    // A name that is not in CategoryNames is rejected with every valid name listed. The message
    // quotes the name as typed, not its GBK form.
    if (index < 0) {
      std::string all;
      for (const char* n : moling::CategoryNames) all += std::string(" ") + n;
      throw UsageError("unknown category '" + *name + "'; one of:" + all);
    }
    // The item as the window's category list shows it, name--value.
    std::string item;
    // The database is opened read-only, since it is only consulted for the category's value.
    moling::DbConnection q(args.value("db").value_or(DefaultDbPath()), /*readOnly=*/true);
    // Every category value is visited, but only the row whose index matches the name builds the
    // item. The item is then parsed exactly as one given with --category-item would be.
    q.ReadCategoryValues([&](int i, const std::string& v) {
      if (i == index) item = gbkName + "--" + v;
    });
    category = moling::CategoryValue(item);
  }

  const std::string input = args.positional().empty() ? "-" : args.positional()[0];
  // ToCoreText reads the bytes under the chosen encoding, and only its GBK form is kept for the
  // form body.
  const std::string text = ToCoreText(ReadDocumentText(input), EncodingOf(args), input).gbk;
  // The title goes through ArgGbk like the category item. The text's line breaks become CR LF
  // before UploadBody assembles the bt/lr/fl form.
  const std::string body = moling::UploadBody(ArgGbk(args.value("title").value_or("")), WithCrLf(text), category);

  InstallInterruptHandler();
  moling::HttpClient client;
  client.SetCancelFlag(&Interrupted());
  // Per the help, success means a 2xx answer without a redirect.
  if (moling::SendUpload(client, *url, body)) {
    std::puts("上传成功");
    return kOk;
  }
  if (Interrupted()) return kInterrupted;
  // FailureCause yields GBK, so it is converted to UTF-8 before being written to the terminal.
  std::fprintf(stderr, "请查询网络是否畅通\n%s\n", moling::GbkToUtf8(moling::FailureCause(client, *url)).c_str());
  return kFailed;
}

}  // namespace cli
