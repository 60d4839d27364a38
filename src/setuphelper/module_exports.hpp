#pragma once
// Which library a file is, read from its bytes: an installer must never load the terminal maker's
// library, and the x86 helper reads an x64 module the same way.
#include <string_view>

namespace setuphelper {

// Whether a Windows module (PE32 or PE32+), given whole, names that export in its export table.
// Anything that is not such a module names none.
bool exportsName(std::string_view module, std::string_view name);

// Whether a module is the terminal simulator: only it exports the simulator's mark.
bool isSimulator(std::string_view module);

}  // namespace setuphelper
