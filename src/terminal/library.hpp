#pragma once
// The payment library and its exports: loaded and looked up at their first use, then read without
// a lock for the rest of the process's life.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>

#include "terminal/library_identity.hpp"

namespace terminal {

// One argument as the export receives it: a machine word (a pointer or an integer).
using Word = std::uintptr_t;

// A failed load or lookup; the text is the one the caller's request fails with.
class LibraryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct LibraryRecord {
  const char* fileName;
  bool systemDirectoryOnly;
  std::mutex lock;  // guards the first load
  std::atomic<void*> module{nullptr};
};

struct ProcedureRecord {
  const char* name;
  std::mutex lock;  // guards the first lookup; taken before the library record's lock, never after
  LibraryRecord& library;
  std::atomic<void*> address{nullptr};
};

extern LibraryRecord moddllZelkaLatente;
extern ProcedureRecord proc_fnDllIniZelkaLatente;
extern ProcedureRecord proc_fnDllParaZelkaLatente;
extern ProcedureRecord proc_fnDllOperPinPad;
extern ProcedureRecord proc_fnDllCancelaOperPinPad;
extern ProcedureRecord proc_fnDllOperComContable;
extern ProcedureRecord proc_fnDllOperComContableTerminal;
extern ProcedureRecord proc_fnDllComContableTrj;

// Told once per library, on the thread that loaded it, after the load record is logged and before
// the operation that loaded it goes on. Set it before the first operation can run.
using LibraryLoadListener = std::function<void(const LoadedLibrary& library)>;
void setLibraryLoadListener(LibraryLoadListener listener);

// The export's address, loading the library first if no call has loaded it yet. Throws
// LibraryError when either fails; a failure stores nothing, so the next call tries again.
void* findExport(ProcedureRecord& procedure);

}  // namespace terminal
