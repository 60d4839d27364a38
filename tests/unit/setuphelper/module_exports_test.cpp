#include "setuphelper/module_exports.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kHeader = 0x80;
constexpr std::uint32_t kSectionAddress = 0x2000;
constexpr std::uint32_t kSectionData = 0x400;

void put(std::string& bytes, std::size_t offset, std::uint32_t value, std::size_t size) {
  if (bytes.size() < offset + size) bytes.resize(offset + size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

struct ModuleShape {
  bool plus = false;                  // PE32+ (x64) rather than PE32 (x86)
  std::vector<std::string> exports;   // the export table's names
  std::string trailer;                // bytes after the section's data
};

// A module with one section that holds its export table, the table's names and their texts.
std::string module(const ModuleShape& shape) {
  std::string bytes;
  put(bytes, 0, 0x5A4D, 2);
  put(bytes, 0x3C, kHeader, 4);
  put(bytes, kHeader, 0x4550, 4);
  put(bytes, kHeader + 6, 1, 2);
  const std::uint32_t optionalSize = shape.plus ? 240 : 224;
  put(bytes, kHeader + 20, optionalSize, 2);
  const std::uint32_t optional = kHeader + 24;
  put(bytes, optional, shape.plus ? 0x20B : 0x10B, 2);
  put(bytes, optional + (shape.plus ? 112 : 96), kSectionAddress, 4);
  const std::uint32_t section = optional + optionalSize;
  put(bytes, section + 12, kSectionAddress, 4);
  put(bytes, section + 20, kSectionData, 4);
  // The table (40 bytes), its names' addresses, then the texts.
  const std::uint32_t names = kSectionAddress + 40;
  put(bytes, kSectionData + 24, static_cast<std::uint32_t>(shape.exports.size()), 4);
  put(bytes, kSectionData + 32, names, 4);
  std::uint32_t text = names + 4 * static_cast<std::uint32_t>(shape.exports.size());
  for (std::size_t i = 0; i < shape.exports.size(); ++i) {
    put(bytes, kSectionData + (names - kSectionAddress) + 4 * i, text, 4);
    bytes.resize(kSectionData + (text - kSectionAddress));
    bytes += shape.exports[i] + '\0';
    text += static_cast<std::uint32_t>(shape.exports[i].size() + 1);
  }
  put(bytes, section + 16, static_cast<std::uint32_t>(bytes.size() - kSectionData), 4);
  return bytes + shape.trailer;
}

TEST(IsSimulator, ReadsTheExportTableOfEitherBuild) {
  struct Case {
    const char* name;
    std::string bytes;
    bool simulator;
  };
  const std::string makers = module({false, {"fnDllOperPinPad", "zelkaFabricant"}, "zelkaSimulador"});
  const Case cases[] = {
      {"the x86 simulator", module({false, {"fnDllOperPinPad", "zelkaSimulador"}, ""}), true},
      {"the x64 simulator", module({true, {"zelkaSimulador", "fnDllOperPinPad"}, ""}), true},
      {"the maker's library, the mark's name outside its table", makers, false},
      {"an export that starts with the mark", module({false, {"zelkaSimuladorX"}, ""}), false},
      {"the maker's library cut short", makers.substr(0, kSectionData + 30), false},
      {"the simulator cut inside its names", module({false, {"zelkaSimulador"}, ""}).substr(0, kSectionData + 50), false},
      {"not a module", "the terminal maker's library", false},
      {"nothing", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(setuphelper::isSimulator(c.bytes), c.simulator) << c.name;
}

TEST(IsSimulator, ReadsNoExportTableOutsideTheModulesSections) {
  std::string bytes = module({false, {"zelkaSimulador"}, ""});
  put(bytes, kHeader + 24 + 96, 0x9000, 4);
  EXPECT_FALSE(setuphelper::isSimulator(bytes));
  put(bytes, kHeader + 24 + 96, 0, 4);
  EXPECT_FALSE(setuphelper::isSimulator(bytes));
}

}  // namespace
