#pragma once
// Trimming of request values.
#include <string_view>

namespace operations {

// Drops the leading and trailing characters of the Unicode White_Space property (U+0009-U+000D,
// U+0020, U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000) from a
// UTF-8 text. NUL and the other control characters stay.
std::string_view trimWhiteSpace(std::string_view text);

}  // namespace operations
