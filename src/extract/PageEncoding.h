#pragma once
// A fetched page's bytes as the GBK text detection and cutting work on.
#include <string>
#include <string_view>

namespace moling {

enum class PageEncoding { Auto, Gbk, Utf8 };

// Auto reads a byte-order mark, then a charset in the first 4 KB
// (<meta charset=...> or content="...; charset=..."), then takes UTF-8 when
// the bytes are valid UTF-8 and GBK otherwise.
PageEncoding GuessPageEncoding(std::string_view bytes);

// The page as GBK: UTF-8 is converted (characters GBK lacks become '?', the
// mark is dropped), GBK is returned as is.
std::string PageToGbk(std::string_view bytes, PageEncoding encoding);

}  // namespace moling
