#pragma once
// What only the operating system tells the status page. Windows: system_win32.cpp.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "status/facts.hpp"

namespace status::system {

std::uint32_t thisProcessId();
// The process that started this one: the supervising copy. nullopt when the system cannot tell.
std::optional<std::uint32_t> parentProcessId();

// The file's size, and whether this process could open it to read and to append, as the journal
// does (its own open handle shares both); nothing is read or written.
JournalFileFacts journalFile(const std::string& path);

// The text values of a key under HKEY_LOCAL_MACHINE in the registry's 64-bit view, as browsers on
// 64-bit Windows read it, ordered by their names ("1", "2", ..., "10"); nullopt when the key
// does not exist.
std::optional<std::vector<std::string>> machinePolicyList(std::string_view key);

}  // namespace status::system
