#include "fake_library.hpp"

#include <deque>
#include <thread>

#include "terminal/library_system.hpp"

namespace fake {
namespace {

struct Export {
  Library* library;
  std::string name;
};

std::map<std::string, Library, std::less<>>& libraries() {
  static std::map<std::string, Library, std::less<>> all;
  return all;
}

std::deque<Export>& exportsFound() {
  static std::deque<Export> all;
  return all;
}

}  // namespace

std::mutex& lock() {
  static std::mutex guard;
  return guard;
}

terminal::SearchFolders& searchFolders() {
  static terminal::SearchFolders folders;
  return folders;
}

Library& library(std::string_view fileName) {
  std::lock_guard hold(lock());
  return libraries()[std::string(fileName)];
}

ExportBody HeldExport::body() {
  return [this](std::span<const terminal::Word>) {
    std::unique_lock wait(guard_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait_for(wait, std::chrono::seconds(10), [this] { return released_; });
    return 0;
  };
}

bool HeldExport::waitUntilEntered() {
  std::unique_lock wait(guard_);
  return changed_.wait_for(wait, std::chrono::seconds(10), [this] { return entered_; });
}

void HeldExport::release() {
  std::lock_guard hold(guard_);
  released_ = true;
  changed_.notify_all();
}

bool HeldExport::released() const {
  std::lock_guard hold(guard_);
  return released_;
}

std::string errorText(unsigned long code) { return "system text for " + std::to_string(code); }

}  // namespace fake

namespace terminal::system {

LoadAttempt loadLibrary(const char* fileName, bool) {
  fake::Library& library = fake::library(fileName);
  std::chrono::milliseconds loadTime;
  {
    std::lock_guard hold(fake::lock());
    ++library.loads;
    loadTime = library.loadTime;
  }
  std::this_thread::sleep_for(loadTime);
  std::lock_guard hold(fake::lock());
  if (!library.present) return {nullptr, library.loadError, library.foundAt};
  return {&library, 0, library.path};
}

std::vector<std::string> searchedFolders(bool) {
  std::lock_guard hold(fake::lock());
  const SearchFolders& standard = fake::searchFolders();
  std::vector<std::string> folders;
  for (const std::string& folder : {standard.program, standard.system, standard.windows})
    if (!folder.empty()) folders.push_back(folder);
  return folders;
}

void* findProcedure(void* module, const char* name, unsigned long& error) {
  auto& library = *static_cast<fake::Library*>(module);
  std::lock_guard hold(fake::lock());
  ++library.lookups[name];
  if (library.missingExports.contains(name) || (name == std::string_view(kSimulatorMark) && !library.simulator)) {
    error = 127;
    return nullptr;
  }
  return &fake::exportsFound().emplace_back(fake::Export{&library, name});
}

LibraryFile describeLibraryFile(void* module) {
  const auto& library = *static_cast<const fake::Library*>(module);
  std::lock_guard hold(fake::lock());
  return {library.path, library.version};
}

LibraryFile findLibraryFile(const char* fileName) {
  const fake::Library& library = fake::library(fileName);
  std::lock_guard hold(fake::lock());
  if (!library.present) return {};
  return {library.path, library.version};
}

SearchFolders searchFolders() {
  std::lock_guard hold(fake::lock());
  return fake::searchFolders();
}

std::string errorText(unsigned long code) { return fake::errorText(code); }

std::int32_t callExport(void* address, std::span<const Word> arguments) {
  const auto& found = *static_cast<const fake::Export*>(address);
  fake::ExportBody body;
  {
    std::lock_guard hold(fake::lock());
    auto entry = found.library->bodies.find(found.name);
    if (entry != found.library->bodies.end()) body = entry->second;
  }
  return body ? body(arguments) : 0;
}

}  // namespace terminal::system
