#include "terminal/library.hpp"

#include <string>

#include "terminal/library_system.hpp"

namespace terminal {

LibraryRecord moddllZelkaLatente{"dllZelkaLatente.dll", false, {}, {}};
ProcedureRecord proc_fnDllIniZelkaLatente{"fnDllIniZelkaLatente", {}, moddllZelkaLatente, {}};
ProcedureRecord proc_fnDllParaZelkaLatente{"fnDllParaZelkaLatente", {}, moddllZelkaLatente, {}};
ProcedureRecord proc_fnDllOperPinPad{"fnDllOperPinPad", {}, moddllZelkaLatente, {}};
ProcedureRecord proc_fnDllCancelaOperPinPad{"fnDllCancelaOperPinPad", {}, moddllZelkaLatente, {}};
ProcedureRecord proc_fnDllOperComContable{"fnDllOperComContable", {}, moddllZelkaLatente, {}};
ProcedureRecord proc_fnDllOperComContableTerminal{"fnDllOperComContableTerminal", {}, moddllZelkaLatente, {}};
ProcedureRecord proc_fnDllComContableTrj{"fnDllComContableTrj", {}, moddllZelkaLatente, {}};

namespace {

void* loadedModule(LibraryRecord& library) {
  if (void* module = library.module.load(std::memory_order_acquire)) return module;
  std::lock_guard libraryLock(library.lock);
  if (void* module = library.module.load(std::memory_order_acquire)) return module;
  unsigned long error = 0;
  void* module = system::loadLibrary(library.fileName, library.systemDirectoryOnly, error);
  if (module == nullptr) throw LibraryError(error == 0 ? "invalid argument" : system::errorText(error));
  library.module.store(module, std::memory_order_release);
  return module;
}

}  // namespace

void* findExport(ProcedureRecord& procedure) {
  if (void* address = procedure.address.load(std::memory_order_acquire)) return address;
  std::lock_guard procedureLock(procedure.lock);
  if (void* address = procedure.address.load(std::memory_order_acquire)) return address;
  void* module = loadedModule(procedure.library);
  unsigned long error = 0;
  void* address = system::findProcedure(module, procedure.name, error);
  if (address == nullptr) {
    throw LibraryError(std::string("Failed to find ") + procedure.name + " procedure in " + procedure.library.fileName +
                       ": " + system::errorText(error));
  }
  procedure.address.store(address, std::memory_order_release);
  return address;
}

}  // namespace terminal
