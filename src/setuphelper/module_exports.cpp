#include "setuphelper/module_exports.hpp"

#include <cstdint>
#include <optional>

#include "terminal/library_identity.hpp"

namespace setuphelper {
namespace {

constexpr std::uint32_t kDosMagic = 0x5A4D;  // "MZ"
constexpr std::uint32_t kPeSignature = 0x4550;  // "PE\0\0"
constexpr std::uint32_t kPe32 = 0x10B;
constexpr std::uint32_t kPe32Plus = 0x20B;
constexpr std::size_t kSectionBytes = 40;
constexpr std::uint32_t kMostSections = 96;
constexpr std::uint32_t kMostNames = 65536;

// Little-endian numbers at offsets of the file; nothing past its end.
class ModuleReader {
 public:
  explicit ModuleReader(std::string_view bytes) : bytes_(bytes) {}

  std::optional<std::uint32_t> number(std::size_t offset, std::size_t size) const {
    if (offset > bytes_.size() || bytes_.size() - offset < size) return std::nullopt;
    std::uint32_t value = 0;
    for (std::size_t i = size; i-- > 0;)
      value = (value << 8) | static_cast<unsigned char>(bytes_[offset + i]);
    return value;
  }

  // The text that starts at offset, up to its terminating zero.
  std::optional<std::string_view> text(std::size_t offset) const {
    if (offset >= bytes_.size()) return std::nullopt;
    const std::size_t end = bytes_.find('\0', offset);
    if (end == std::string_view::npos) return std::nullopt;
    return bytes_.substr(offset, end - offset);
  }

 private:
  std::string_view bytes_;
};

struct Sections {
  std::size_t table = 0;
  std::uint32_t count = 0;
};

// The file offset of an address of the loaded image, through the section that holds it in the file.
std::optional<std::size_t> fileOffset(const ModuleReader& module, const Sections& sections, std::uint32_t address) {
  for (std::uint32_t i = 0; i < sections.count; ++i) {
    const std::size_t section = sections.table + i * kSectionBytes;
    const auto start = module.number(section + 12, 4);
    const auto size = module.number(section + 16, 4);
    const auto data = module.number(section + 20, 4);
    if (!start || !size || !data) return std::nullopt;
    if (address >= *start && address - *start < *size) return std::size_t{*data} + (address - *start);
  }
  return std::nullopt;
}

}  // namespace

bool exportsName(std::string_view bytes, std::string_view name) {
  const ModuleReader module(bytes);
  if (module.number(0, 2) != kDosMagic) return false;
  const auto header = module.number(0x3C, 4);
  if (!header || module.number(*header, 4) != kPeSignature) return false;
  const auto sectionCount = module.number(*header + 6, 2);
  const auto optionalSize = module.number(*header + 20, 2);
  const std::size_t optional = std::size_t{*header} + 24;
  const auto magic = module.number(optional, 2);
  if (!sectionCount || !optionalSize || !magic || *sectionCount > kMostSections) return false;
  // The export table is the first data directory, where PE32 and PE32+ differ.
  if (*magic != kPe32 && *magic != kPe32Plus) return false;
  const auto exportsAddress = module.number(optional + (*magic == kPe32 ? 96 : 112), 4);
  const Sections sections{optional + *optionalSize, *sectionCount};
  const auto exports = exportsAddress && *exportsAddress != 0 ? fileOffset(module, sections, *exportsAddress) : std::nullopt;
  if (!exports) return false;
  const auto nameCount = module.number(*exports + 24, 4);
  const auto namesAddress = module.number(*exports + 32, 4);
  const auto names = namesAddress ? fileOffset(module, sections, *namesAddress) : std::nullopt;
  if (!nameCount || !names || *nameCount > kMostNames) return false;
  for (std::uint32_t i = 0; i < *nameCount; ++i) {
    const auto nameAddress = module.number(*names + i * 4, 4);
    if (!nameAddress) return false;
    const auto at = fileOffset(module, sections, *nameAddress);
    if (at && module.text(*at) == name) return true;
  }
  return false;
}

bool isSimulator(std::string_view module) { return exportsName(module, terminal::kSimulatorMark); }

}  // namespace setuphelper
