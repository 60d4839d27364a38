#include "support/bundle.hpp"

#include <cstdio>

namespace support {

std::string_view logTail(std::string_view tail, std::uint64_t logSize) {
  if (logSize <= tail.size()) return tail;
  const std::size_t lineEnd = tail.find('\n');
  return lineEnd == std::string_view::npos ? std::string_view() : tail.substr(lineEnd + 1);
}

namespace {

void addFile(std::vector<ZipEntry>& entries, std::string& missing, ReadFile file) {
  if (file.bytes)
    entries.push_back({std::move(file.name), std::move(*file.bytes)});
  else
    missing += file.name + ": " + file.bytes.failure().text + "\n";
}

}  // namespace

std::vector<ZipEntry> bundleEntries(BundleContents contents) {
  std::vector<ZipEntry> entries;
  std::string missing;
  addFile(entries, missing, std::move(contents.log));
  for (ReadFile& file : contents.journalFiles) addFile(entries, missing, std::move(file));
  entries.push_back({"estado.json", std::move(contents.statusJson)});
  entries.push_back({"versiones.txt", std::move(contents.versions)});
  entries.push_back({"opciones.txt", std::move(contents.options)});
  if (!missing.empty()) entries.push_back({"no-incluido.txt", std::move(missing)});
  return entries;
}

std::string bundleFileName(const platform::LocalTime& when, int attempt) {
  char stamp[80];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d-%02d-%02d", when.year, when.month, when.day, when.hour,
                when.minute, when.second);
  std::string name = "ZELKA proxy soporte " + std::string(stamp);
  if (attempt > 1) name += " (" + std::to_string(attempt) + ")";
  return name + ".zip";
}

}  // namespace support
