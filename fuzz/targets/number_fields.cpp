// The number fields: page number, collection amount and the line length.
#include <cmath>
#include <cstdlib>
#include <string>

#include "FuzzCheck.h"
#include "collect/NumberFields.h"
#include "texttools/TextTools.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);

  int32_t whole = 0;
  const bool isWhole = moling::ParseWholeNumber(in, whole);
  double number = 0;
  const bool isNumber = moling::ParseNumber(in, number);
  if (isWhole) {
    // A whole number is also a number, and its decimal form reads back.
    FUZZ_CHECK(isNumber && number == whole);
    int32_t again = 0;
    FUZZ_CHECK(moling::ParseWholeNumber(std::to_string(whole), again) && again == whole);
  }
  if (isNumber) FUZZ_CHECK(!std::isnan(number));
  // Plain decimal digits within 32 bits read as strtoll reads them.
  if (!in.empty() && in.size() <= 9 && in.find_first_not_of("0123456789") == std::string_view::npos) {
    FUZZ_CHECK(isWhole && whole == std::strtoll(std::string(in).c_str(), nullptr, 10));
  }
  // No blanks anywhere in these two fields.
  if (in.find(' ') != std::string_view::npos) FUZZ_CHECK(!isWhole && !isNumber);

  if (const auto len = moling::ParseLineLength(in)) {
    FUZZ_CHECK(*len >= 1);
    FUZZ_CHECK(moling::ParseLineLength(std::to_string(*len)) == len);
  }
  return 0;
}
