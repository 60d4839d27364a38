#pragma once
// The payment library and its exports: loaded and looked up at their first use, then read without
// a lock for the rest of the process's life.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>

#include "terminal/library_exports.hpp"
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

// The record of one of the payment library's exports; its type carries the export's entry in the
// exports table, so that a call can be checked against it as it compiles.
template <const LibraryExport& Export>
struct LibraryProcedure : ProcedureRecord {
  constexpr LibraryProcedure() : ProcedureRecord{Export.name, {}, moddllZelkaLatente, {}} {}
};

extern LibraryProcedure<kIniZelkaLatente> proc_fnDllIniZelkaLatente;
extern LibraryProcedure<kParaZelkaLatente> proc_fnDllParaZelkaLatente;
extern LibraryProcedure<kOperPinPad> proc_fnDllOperPinPad;
extern LibraryProcedure<kCancelaOperPinPad> proc_fnDllCancelaOperPinPad;
extern LibraryProcedure<kOperComContable> proc_fnDllOperComContable;
extern LibraryProcedure<kOperComContableTerminal> proc_fnDllOperComContableTerminal;
extern LibraryProcedure<kComContableTrj> proc_fnDllComContableTrj;

// Told once per library, on the thread that loaded it, after the load record is logged and before
// the operation that loaded it goes on. Set it before the first operation can run.
using LibraryLoadListener = std::function<void(const LoadedLibrary& library)>;
void setLibraryLoadListener(LibraryLoadListener listener);

// Told of each failed load of a library or lookup of its export, before the LibraryError is thrown.
// Set it before the first operation can run.
struct LibraryFailure {
  std::string fileName;
  std::string exportName;  // empty: the library itself could not be loaded
  std::string error;
};
using LibraryFailureListener = std::function<void(const LibraryFailure& failure)>;
void setLibraryFailureListener(LibraryFailureListener listener);

// For a support report: the load record of the loaded library; before its first load, the file that
// a load would take now and its version, or that none is found.
std::string libraryReport(LibraryRecord& library);

// The export's address, loading the library first if no call has loaded it yet. Throws
// LibraryError when either fails; a failure stores nothing, so the next call tries again.
void* findExport(ProcedureRecord& procedure);

}  // namespace terminal
