#pragma once
// The document text tools as pure functions on GBK text. A text is lines
// separated by LF; a line break at the very end starts no further line.
#include <optional>
#include <string>
#include <string_view>

namespace moling {

// "执行": inserts `insert` (plus LF when newline) in front of the N-th byte of
// every line of at least N bytes. A point inside a double-byte character moves
// in front of it. With newline the line is cut again and again; every piece
// keeps at least one whole character (a point at the start of the piece moves
// behind its first character; if that is the piece's end, it stays whole).
// Line breaks outside the insertions, a final LF included, are kept.
std::string InsertAtLineLength(std::string_view text, long n, std::string_view insert, bool newline);

// "每行行尾插入换行标签": appends "<br>" to every line ("a\n" gives "a<br>\n").
std::string AppendBrTags(std::string_view text);

// The line length typed for "执行": trimmed decimal whole number above 0 (an
// optional "+"), else nullopt. A number beyond LONG_MAX gives LONG_MAX.
std::optional<long> ParseLineLength(std::string_view typed);

// Writes the text as GBK bytes, every line break (LF, CR LF or CR; a final
// one included) as CR LF, no BOM. The old file is replaced only once the new
// content is written in full. False on failure.
bool SaveTextFile(const std::string& path, std::string_view text);
// Reads a file; CR LF and lone CR become LF. nullopt when it cannot be read.
std::optional<std::string> LoadTextFile(const std::string& path);

// CR LF and lone CR become LF.
std::string LfLineBreaks(std::string_view raw);
void LfLineBreaksInPlace(std::string& text);

// Window caption for an opened file: its GBK name without any folder before
// a "/" and without the last 4 bytes; 4 bytes or fewer give an empty caption.
std::string CaptionFromFileName(std::string_view gbkFileName);

}  // namespace moling
