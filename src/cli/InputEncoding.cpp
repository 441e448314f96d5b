#include "cli/InputEncoding.h"

#include <cstdio>

#include "text/Gbk.h"

namespace cli {

moling::FileEncoding EncodingOf(const Args& args) {
  moling::FileEncoding e = moling::FileEncoding::Auto;
  if (auto v = args.value("encoding")) {
    if (*v == "auto") e = moling::FileEncoding::Auto;
    else if (*v == "gbk") e = moling::FileEncoding::Gbk;
    else if (*v == "utf8" || *v == "utf-8") e = moling::FileEncoding::Utf8;
    else throw UsageError("--encoding takes auto, gbk or utf8, not '" + *v + "'");
  }
  if (args.has("utf8")) {
    if (args.has("encoding") && e != moling::FileEncoding::Utf8)
      throw UsageError("--utf8 and --encoding " + *args.value("encoding") + " contradict each other");
    e = moling::FileEncoding::Utf8;
  }
  return e;
}

CoreText ToCoreText(std::string bytes, moling::FileEncoding encoding, const std::string& name) {
  CoreText out;
  out.utf8 = encoding == moling::FileEncoding::Utf8 ||
             (encoding == moling::FileEncoding::Auto && moling::LooksLikeUtf8(bytes));
  if (!out.utf8) {
    out.gbk = std::move(bytes);  // a big text is not copied for nothing
    return out;
  }
  std::string_view body = bytes;
  if (body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
  size_t replaced = 0;
  QString unicode = QString::fromUtf8(body.data(), static_cast<qsizetype>(body.size()));
  out.gbk = moling::ToGbkCounted(unicode, replaced);
  if (replaced) {
    const QByteArray msg = moling::ReplacedCharactersMessage(replaced).toUtf8();
    std::fprintf(stderr, "%s%s%s\n", name == "-" ? "" : name.c_str(), name == "-" ? "" : ": ", msg.constData());
  }
  return out;
}

std::string FromCoreText(std::string gbk, bool utf8) { return utf8 ? moling::GbkToUtf8(gbk) : std::move(gbk); }

}  // namespace cli
