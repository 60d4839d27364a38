#include "terminal/library.hpp"

#include <string>

#include "log/logger.hpp"
#include "terminal/library_system.hpp"

namespace terminal {

LibraryRecord moddllZelkaLatente{"dllZelkaLatente.dll", false, {}, {}};
LibraryProcedure<kIniZelkaLatente> proc_fnDllIniZelkaLatente;
LibraryProcedure<kParaZelkaLatente> proc_fnDllParaZelkaLatente;
LibraryProcedure<kOperPinPad> proc_fnDllOperPinPad;
LibraryProcedure<kCancelaOperPinPad> proc_fnDllCancelaOperPinPad;
LibraryProcedure<kOperComContable> proc_fnDllOperComContable;
LibraryProcedure<kOperComContableTerminal> proc_fnDllOperComContableTerminal;
LibraryProcedure<kComContableTrj> proc_fnDllComContableTrj;

namespace {

// A function-local static is built at its first use, so it is ready whatever order the globals of
// other files start in.
LibraryLoadListener& loadListener() {
  static LibraryLoadListener listener;
  return listener;
}

LibraryFailureListener& failureListener() {
  static LibraryFailureListener listener;
  return listener;
}

[[noreturn]] void fail(LibraryFailure failure, std::string message) {
  if (failureListener()) failureListener()(failure);
  throw LibraryError(std::move(message));
}

LoadedLibrary identify(void* module) {
  system::LibraryFile file = system::describeLibraryFile(module);
  unsigned long ignored = 0;
  // A null result is an answer here, not a failure, hence the ignored error code.
  const bool simulator = system::findProcedure(module, kSimulatorMark, ignored) != nullptr;
  const LibraryOrigin origin = originOf(file.path, system::searchFolders());
  return {std::move(file.path), file.version, origin, simulator};
}

// Which library the operations will use: a copy left along PATH or our simulator must never pass
// for the maker's library unnoticed.
void announceLoad(const LibraryRecord& library, void* module) {
  const LoadedLibrary loaded = identify(module);
  logging::logger().stamped("%s", loadRecord(library.fileName, loaded));
  if (loadListener()) loadListener()(loaded);
}

void* loadedModule(LibraryRecord& library) {
  if (void* module = library.module.load(std::memory_order_acquire)) return module;
  std::lock_guard libraryLock(library.lock);
  if (void* module = library.module.load(std::memory_order_acquire)) return module;
  unsigned long error = 0;
  void* module = system::loadLibrary(library.fileName, library.systemDirectoryOnly, error);
  if (module == nullptr) {
    std::string why = error == 0 ? "invalid argument" : system::errorText(error);
    fail({library.fileName, {}, why}, why);
  }
  announceLoad(library, module);
  library.module.store(module, std::memory_order_release);
  return module;
}

}  // namespace

std::string libraryReport(LibraryRecord& library) {
  if (void* module = library.module.load(std::memory_order_acquire)) return loadRecord(library.fileName, identify(module));
  const system::LibraryFile file = system::findLibraryFile(library.fileName);
  const std::string name = library.fileName;
  if (file.path.empty()) return name + " not loaded yet, and found neither beside the program nor in the system folders or PATH";
  return name + " not loaded yet; a load now would take " + file.path + (file.version ? ", version " : ", ") +
         versionText(file.version);
}

void setLibraryLoadListener(LibraryLoadListener listener) { loadListener() = std::move(listener); }

void setLibraryFailureListener(LibraryFailureListener listener) { failureListener() = std::move(listener); }

void* findExport(ProcedureRecord& procedure) {
  if (void* address = procedure.address.load(std::memory_order_acquire)) return address;
  std::lock_guard procedureLock(procedure.lock);
  if (void* address = procedure.address.load(std::memory_order_acquire)) return address;
  void* module = loadedModule(procedure.library);
  unsigned long error = 0;
  void* address = system::findProcedure(module, procedure.name, error);
  if (address == nullptr) {
    const std::string why = system::errorText(error);
    fail({procedure.library.fileName, procedure.name, why},
         std::string("Failed to find ") + procedure.name + " procedure in " + procedure.library.fileName + ": " + why);
  }
  procedure.address.store(address, std::memory_order_release);
  return address;
}

}  // namespace terminal
