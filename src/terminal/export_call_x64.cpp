// x64 has one calling convention: the caller cleans up, and each argument takes one 64-bit slot
// (register or stack) whether it holds a pointer or a 32-bit integer.
#include <array>
#include <stdexcept>
#include <utility>

#include "terminal/export_call.hpp"
#include "terminal/library_exports.hpp"

namespace terminal {
namespace {

template <std::size_t... Index>
std::int32_t callWith(const void* address, const Word* words, std::index_sequence<Index...>) {
  using Export = std::int32_t (*)(decltype(Index, Word{})...);
  return reinterpret_cast<Export>(const_cast<void*>(address))(words[Index]...);
}

template <std::size_t Count>
std::int32_t callWithCount(const void* address, const Word* words) {
  return callWith(address, words, std::make_index_sequence<Count>());
}

template <std::size_t... Count>
constexpr auto callersFor(std::index_sequence<Count...>) {
  return std::array{&callWithCount<Count>...};
}

// Indexed by the number of arguments, up to the longest list in the exports table.
constexpr auto callers = callersFor(std::make_index_sequence<kMostExportWords + 1>());

}  // namespace

std::int32_t invokeExport(const void* address, std::span<const Word> arguments) {
  if (arguments.size() >= callers.size()) throw std::length_error("too many arguments for a library export");
  return callers[arguments.size()](address, arguments.data());
}

}  // namespace terminal
