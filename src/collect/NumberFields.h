#pragma once
// The number fields of the collection rules: the page number of a crawl and
// the collection amount.
#include <cstdint>
#include <string_view>

namespace moling {

// A whole number as the page number is read: optional sign, then decimal
// digits or "$"/"0x" and hexadecimal digits, within 32 bits; no blanks.
bool ParseWholeNumber(std::string_view text, int32_t& out);

// A number as the collection amount is read: a whole number as above, or a
// decimal with fraction and exponent ("2.5", "1e1"); no blanks.
bool ParseNumber(std::string_view text, double& out);

}  // namespace moling
