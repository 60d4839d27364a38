#include "operations/result_body.hpp"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "text/utf.hpp"

namespace operations {
namespace {

constexpr std::string_view unpairedSurrogateBytes = "\xFD\xFF\xFD\xFF\xFD\xFF";

void copyLittleEndian(char* out, const std::uint16_t* units, std::size_t count) {
  if constexpr (std::endian::native == std::endian::little) {
    if (count > 0) std::memcpy(out, units, count * 2);
  } else {
    for (std::size_t i = 0; i < count; ++i) {
      out[2 * i] = static_cast<char>(units[i] & 0xFF);
      out[2 * i + 1] = static_cast<char>(units[i] >> 8);
    }
  }
}

void appendLittleEndian(std::string& body, const std::uint16_t* units, std::size_t count) {
  const std::size_t at = body.size();
  body.resize(at + count * 2);
  copyLittleEndian(body.data() + at, units, count);
}

}  // namespace

void FreeResultBuffer::operator()(std::uint16_t* units) const { std::free(units); }

// calloc takes a block this large straight from the system as zero pages, so only the pages the
// library writes are ever touched; zeroing it ourselves would touch all 1 MiB on every payment.
ResultBuffer newResultBuffer() {
  auto* units = static_cast<std::uint16_t*>(std::calloc(resultBufferUnits, sizeof(std::uint16_t)));
  if (units == nullptr) throw std::bad_alloc();
  return ResultBuffer(units);
}

std::string resultBody(const std::uint16_t* units, std::size_t count) {
  const std::uint16_t* const end = std::find(units, units + count, 0);
  std::string body;
  body.reserve(static_cast<std::size_t>(end - units) * 2);
  // Runs without an unpaired surrogate are copied whole; in the usual result that is all of it.
  const std::uint16_t* at = units;
  while (at != end) {
    const std::uint16_t* surrogate = std::find_if(at, end, [](std::uint16_t unit) { return text::isSurrogate(unit); });
    const bool paired = surrogate != end && text::isHighSurrogate(*surrogate) && surrogate + 1 != end &&
                        text::isLowSurrogate(surrogate[1]);
    if (paired) {
      appendLittleEndian(body, at, static_cast<std::size_t>(surrogate + 2 - at));
      at = surrogate + 2;
      continue;
    }
    appendLittleEndian(body, at, static_cast<std::size_t>(surrogate - at));
    if (surrogate == end) break;
    body += unpairedSurrogateBytes;
    at = surrogate + 1;
  }
  return body;
}

std::string resultText(std::string_view body) {
  std::string utf8;
  utf8.reserve(body.size() / 2);
  auto unitAt = [&body](std::size_t i) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(body[2 * i]) |
                                      (static_cast<unsigned char>(body[2 * i + 1]) << 8));
  };
  const std::size_t count = body.size() / 2;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint16_t unit = unitAt(i);
    if (text::isHighSurrogate(unit) && i + 1 < count && text::isLowSurrogate(unitAt(i + 1))) {
      text::appendUtf8(utf8, text::fromSurrogatePair(unit, unitAt(i + 1)));
      ++i;
    } else {
      text::appendUtf8(utf8, text::isSurrogate(unit) ? text::kReplacementCharacter : char32_t{unit});
    }
  }
  return utf8;
}

std::string resultBodyOfText(std::string_view utf8) {
  const auto units = text::utf16FromUtf8<std::vector<std::uint16_t>>(utf8);
  return resultBody(units.data(), units.size());
}

}  // namespace operations
