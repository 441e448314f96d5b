#pragma once
// The document text tools as pure functions on GBK text. A text is lines
// separated by LF; a line break at the very end starts no further line.
#include <optional>
#include <string>
#include <string_view>

namespace moling {

// "执行": inserts `insert` (plus LF when newline) in front of the N-th byte of
// every line of at least N bytes, never inside a double-byte character.
std::string InsertAtLineLength(std::string_view text, long n, std::string_view insert, bool newline);

// "每行行尾插入换行标签": appends "<br>" to every line.
std::string AppendBrTags(std::string_view text);

// Edit1 of "执行": trimmed decimal whole number above 0, else nullopt.
std::optional<long> ParseLineLength(std::string_view edit1);

// Writes the text as GBK bytes with CR LF between lines; false on failure.
bool SaveTextFile(const std::string& path, std::string_view text);
// Reads a file; CR LF and lone CR become LF. nullopt when it cannot be read.
std::optional<std::string> LoadTextFile(const std::string& path);

// Window caption for an opened file: its GBK name without the last 4 bytes.
std::string CaptionFromFileName(std::string_view gbkFileName);

}  // namespace moling
