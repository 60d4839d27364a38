// The status page's system facts outside Windows, for the native builds: no registry.
#include <sys/stat.h>
#include <unistd.h>

#include "status/system.hpp"

namespace status::system {

std::uint32_t thisProcessId() { return static_cast<std::uint32_t>(::getpid()); }

std::optional<std::uint32_t> parentProcessId() { return static_cast<std::uint32_t>(::getppid()); }

JournalFileFacts journalFile(const std::string& path) {
  JournalFileFacts facts;
  facts.path = path;
  struct stat attributes {};
  if (::stat(path.c_str(), &attributes) != 0) return facts;
  facts.exists = true;
  facts.size = static_cast<std::uint64_t>(attributes.st_size);
  facts.readable = ::access(path.c_str(), R_OK) == 0;
  facts.writable = ::access(path.c_str(), W_OK) == 0;
  return facts;
}

std::optional<std::vector<std::string>> machinePolicyList(std::string_view) { return std::nullopt; }

}  // namespace status::system
