// moling-cli format: the document window's two text tools on files.
#include <cstdio>
#include <cstring>

#include "cli/Cli.h"
#include "cli/Say.h"
#include "cli/InputEncoding.h"
#include "texttools/TextTools.h"
#include "text/Gbk.h"

namespace cli {

namespace {

constexpr const char* kHelp =
    "Usage: moling-cli format --wrap N [--insert TEXT] [--newline] [OPTIONS] [FILE|FOLDER ...]\n"
    "       moling-cli format --br [OPTIONS] [FILE|FOLDER ...]\n"
    "\n"
    "The two text tools of the document window, on files or standard input:\n"
    "\n"
    "  --wrap N        (执行) put TEXT in front of the N-th byte of every line of\n"
    "                  N bytes or more (never inside a double-byte character)\n"
    "  --insert TEXT   the text to put there (default: empty)\n"
    "  --newline       (插入后自动换行) follow TEXT by a line break, which cuts\n"
    "                  long lines into pieces of N-1 bytes\n"
    "  --br            (每行行尾插入换行标签) append <br> to every line\n"
    "\n"
    "With both --wrap and --br, --wrap runs first. Lengths count GBK bytes.\n"
    "Texts are read as the window opens files (CR LF, LF or CR line breaks) and\n"
    "written as it saves them: GBK with CR LF between lines.\n"
    "\n"
    "Without FILE, or with \"-\", reads standard input. One input goes to standard\n"
    "output; several inputs (a FOLDER stands for the files directly inside it)\n"
    "need -o DIR, where each result keeps its input's file name.\n"
    "\n"
    "Options:\n"
    "  -o, --output DIR   write one result file per input into DIR\n"
    "  --encoding E       auto (default), gbk or utf8: how inputs are read; auto\n"
    "                     reads a file with a UTF-8 byte-order mark, or valid\n"
    "                     UTF-8 holding non-ASCII bytes, as UTF-8, any other as\n"
    "                     GBK. A UTF-8 input's result is written as UTF-8;\n"
    "                     characters GBK lacks become \"?\" and their count is\n"
    "                     printed on standard error (TEXT is always given in\n"
    "                     UTF-8 on the command line)\n"
    "  --utf8             the same as --encoding utf8\n"
    "  -h, --help         show this help\n";

// "<br>" at the end of every line of a text that arrives in pieces, written
// as the window saves it: what AppendBrTags and WithCrLf give for the text
// read as the window reads it (CR LF, LF or a lone CR end a line).
class BrStream {
 public:
  explicit BrStream(OutputStream& out) : out_(out) {}
  void Piece(std::string_view in, bool last) {
    // In slices: each input byte gives at most "<br>\r\n", and the buffer
    // for that stays small and warm.
    constexpr size_t kSlice = 1 << 16;
    buf_.resize(kSlice * 6 + 8);
    do {
      const std::string_view slice = in.substr(0, kSlice);
      in.remove_prefix(slice.size());
      Slice(slice, last && in.empty());
    } while (!in.empty());
  }

 private:
  void Slice(std::string_view in, bool last) {
    char* o = buf_.data();
    const char* p = in.data();
    const char* const e = p + in.size();
    if (p < e) {
      if (afterCr_ && *p == '\n') ++p;  // the LF of a CR LF cut apart
      afterCr_ = false;
    }
    while (p < e) {
      const char* brk = p;
      while (brk < e && *brk != '\n' && *brk != '\r') ++brk;
      std::memcpy(o, p, static_cast<size_t>(brk - p));
      o += brk - p;
      if (brk == e) {
        open_ = true;  // a line goes on, maybe into the next slice
        break;
      }
      std::memcpy(o, "<br>\r\n", 6);
      o += 6;
      open_ = false;
      p = brk + 1;
      if (*brk == '\r') {
        if (p == e) afterCr_ = true;
        else if (*p == '\n') ++p;
      }
    }
    if (last && open_) {
      std::memcpy(o, "<br>", 4);
      o += 4;
    }
    out_.Write(std::string_view(buf_.data(), static_cast<size_t>(o - buf_.data())));
  }

  OutputStream& out_;
  std::string buf_;
  bool afterCr_ = false;  // the last piece ended in a CR
  bool open_ = false;     // the last line has bytes but no break yet
};

}  // namespace

const CommandOptions& FormatOptions() {
  static const CommandOptions command{
      .options = {{"wrap", 0, true},
                  {"insert", 0, true},
                  {"newline", 0, false},
                  {"br", 0, false},
                  kUtf8Option,
                  kEncodingOption,
                  {"output", 'o', true}},
      .help = kHelp,
      .helpZh = kFormatHelpZh};
  return command;
}

int RunFormat(const std::vector<std::string>& argv) {
  const CommandOptions& command = FormatOptions();
  Args args(argv, command.options);
  if (args.has("help")) {
    std::fputs(Help(command.help, command.helpZh), stdout);
    return kOk;
  }
  const bool wrap = args.has("wrap"), br = args.has("br");
  if (!wrap && !br) throw UsageError("give --wrap N or --br (or both)");
  if (!wrap && (args.has("insert") || args.has("newline")))
    throw UsageError("--insert and --newline go with --wrap N");
  long n = 0;
  if (wrap) {
    const auto parsed = moling::ParseLineLength(*args.value("wrap"));
    if (!parsed) throw UsageError("--wrap needs a whole number greater than 0 (请输入大于0的整数)");
    n = *parsed;
  }
  const std::string insert = ArgGbk(args.value("insert").value_or(""));
  const bool newline = args.has("newline");
  const moling::FileEncoding encoding = EncodingOf(args);

  const std::vector<std::string> inputs = ExpandInputs(args.positional());
  const auto outDir = args.value("output");
  const std::vector<std::string> outputs = PlanOutputs(inputs, outDir);

  for (size_t i = 0; i < inputs.size(); ++i) {
    if (br && !wrap && outputs[i] == "-") {
      // "<br>" alone to standard output streams a GBK text through, a piece
      // at a time (files keep the window's way of replacing a file).
      OutputStream out(outputs[i]);
      BrStream stream(out);
      std::optional<std::string> whole = StreamGbkInput(inputs[i], encoding, [&](std::string_view piece, bool last) {
        stream.Piece(piece, last);
        return size_t{0};
      });
      if (whole) {
        moling::LfLineBreaksInPlace(*whole);
        const CoreText input = ToCoreText(std::move(*whole), encoding, inputs[i]);
        out.Write(WithCrLf(FromCoreText(moling::AppendBrTags(input.gbk), input.utf8)));
      }
      out.Commit();
      continue;
    }
    CoreText input = ToCoreText(ReadDocumentText(inputs[i]), encoding, inputs[i]);
    std::string text = std::move(input.gbk);
    if (wrap) text = moling::InsertAtLineLength(text, n, insert, newline);
    if (br) text = moling::AppendBrTags(text);
    text = FromCoreText(std::move(text), input.utf8);
    if (outputs[i] == "-") {
      WriteStdoutWithCrLf(text);
    } else if (!moling::SaveTextFile(outputs[i], text)) {
      throw Failure("cannot write " + outputs[i]);
    }
  }
  return kOk;
}

}  // namespace cli
