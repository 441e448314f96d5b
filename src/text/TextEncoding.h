#pragma once
// Which encoding a text file is in, and its conversion to the GBK of the
// core with a count of the characters GBK cannot hold (they become '?').
#include <QString>

#include <cstddef>
#include <string>
#include <string_view>

namespace moling {

enum class FileEncoding { Auto, Gbk, Utf8 };

// A UTF-8 byte-order mark at the start, or valid UTF-8 holding a byte of
// 0x80 or more: UTF-8. Anything else (plain ASCII too) counts as GBK.
bool LooksLikeUtf8(std::string_view bytes);

struct DecodedText {
  QString text;            // what the text control shows: GBK-safe
  size_t replaced = 0;     // characters GBK lacks, now '?'
  bool wasUtf8 = false;    // read as UTF-8
};

// Reads bytes in the given encoding (Auto: by LooksLikeUtf8). UTF-8 text is
// cut down to what GBK holds, so what is shown is what is saved.
DecodedText DecodeTextFile(std::string_view bytes, FileEncoding encoding);

// Unicode -> GBK, counting the characters that became '?' (an invalid
// sequence read as U+FFFD counts too).
std::string ToGbkCounted(const QString& text, size_t& replaced);

// The report of a conversion that lost characters.
QString ReplacedCharactersMessage(size_t replaced);

}  // namespace moling
