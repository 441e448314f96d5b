#pragma once
// --encoding auto|gbk|utf8 of the commands that read texts (--utf8 stays as
// a synonym of --encoding utf8).
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "cli/Cli.h"
#include "text/TextEncoding.h"

namespace cli {

// The option specs to add to a command's list.
inline const OptionSpec kEncodingOption{"encoding", 0, true};
inline const OptionSpec kUtf8Option{"utf8", 0, false};

// The encoding asked for; a bad value or a clash with --utf8 is a UsageError.
moling::FileEncoding EncodingOf(const Args& args);

struct CoreText {
  std::string gbk;      // the text as the core works on it
  bool utf8 = false;    // read as UTF-8: the result is written as UTF-8 too
};
// Converts one input (named for the message) to GBK; characters GBK lacks
// become '?' and their count goes to standard error.
CoreText ToCoreText(std::string bytes, moling::FileEncoding encoding, const std::string& name);
// The result in the encoding its input was read in.
std::string FromCoreText(std::string gbk, bool utf8);

// Reads one input ("-": standard input) in pieces of about 1 MB, so that a
// big text is never held whole. Auto decides as ToCoreText does, from as
// many bytes as that takes (nearly always the first piece). A GBK input goes
// to piece(bytes, last) in order, and nothing is returned: piece returns how
// many bytes at the end of bytes it left, which come again in front of the
// next piece; it sees last once, at the end. A UTF-8 input is read whole and
// returned, for ToCoreText.
std::optional<std::string> StreamGbkInput(const std::string& path, moling::FileEncoding encoding,
                                          const std::function<size_t(std::string_view, bool)>& piece);

}  // namespace cli
