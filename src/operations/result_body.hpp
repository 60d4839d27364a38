#pragma once
// The response body of a payment or refund, made from the UTF-16 result the library wrote.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace operations {

// Units of the result buffer handed to the library.
inline constexpr std::size_t resultBufferUnits = 524288;

struct FreeResultBuffer {
  void operator()(std::uint16_t* units) const;
};
using ResultBuffer = std::unique_ptr<std::uint16_t[], FreeResultBuffer>;

// A zero-filled buffer of resultBufferUnits units; throws std::bad_alloc when there is no room.
ResultBuffer newResultBuffer();

// The units up to the first zero unit (all of them if none is zero), each low byte first, without
// a byte-order mark. A surrogate that is not half of a pair becomes three U+FFFD units.
std::string resultBody(const std::uint16_t* units, std::size_t count);

// The text of such a body in UTF-8, as its client decodes it: a unit that is half of no pair (which
// a body never holds) becomes U+FFFD.
std::string resultText(std::string_view body);

// The body again from its text, as the journal keeps it: the answer of an operation sent again.
std::string resultBodyOfText(std::string_view utf8);

}  // namespace operations
