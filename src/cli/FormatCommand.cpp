// moling-cli format: the document window's two text tools on files.
#include <cstdio>

#include "cli/Cli.h"
#include "cli/Say.h"
#include "cli/InputEncoding.h"
#include "document/TextTools.h"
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

}  // namespace

int RunFormat(const std::vector<std::string>& argv) {
  Args args(argv, {{"wrap", 0, true},
                   {"insert", 0, true},
                   {"newline", 0, false},
                   {"br", 0, false},
                   kUtf8Option,
                   kEncodingOption,
                   {"output", 'o', true}});
  if (args.has("help")) {
    std::fputs(Help(kHelp, kFormatHelpZh), stdout);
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
