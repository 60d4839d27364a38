#include "tray/ico_file.hpp"

#include <cstdint>

namespace tray {
namespace {

constexpr std::size_t kDirectoryBytes = 6;
constexpr std::size_t kEntryBytes = 16;

std::uint32_t littleEndian(std::span<const unsigned char> bytes, std::size_t offset, std::size_t size) {
  std::uint32_t value = 0;
  for (std::size_t i = size; i-- > 0;) value = (value << 8) | bytes[offset + i];
  return value;
}

}  // namespace

std::span<const unsigned char> firstIcoImage(std::span<const unsigned char> file) {
  if (file.size() < kDirectoryBytes + kEntryBytes) return {};
  if (littleEndian(file, 0, 2) != 0 || littleEndian(file, 2, 2) != 1 || littleEndian(file, 4, 2) == 0) return {};
  std::size_t size = littleEndian(file, kDirectoryBytes + 8, 4);
  std::size_t offset = littleEndian(file, kDirectoryBytes + 12, 4);
  if (size == 0 || offset > file.size() || size > file.size() - offset) return {};
  return file.subspan(offset, size);
}

}  // namespace tray
