#pragma once
// Article links of a list page made absolute.
#include <string>
#include <string_view>

namespace moling {

// An article link resolved against the address of the list page it came
// from, as a browser does: absolute, scheme-relative, root-relative, relative
// with dot segments, query-only. The fragment is dropped; blanks, control
// and non-ASCII bytes are percent-encoded (non-ASCII as UTF-8 when
// linkIsGbkFromUtf8, the link having been converted from a UTF-8 page).
std::string ResolveLink(std::string_view base, std::string_view link, bool linkIsGbkFromUtf8 = false);

}  // namespace moling
