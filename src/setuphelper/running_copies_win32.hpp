#pragma once
// The running copies of the installed program: those whose executable is that file, in every
// session the elevated installer sees, so that a copy from another folder or another program of the
// same name stays out.
#include <string>

namespace setuphelper {

// Waits, up to 10 minutes, while a copy has a customer at the PIN pad (ending it then would cut the
// payment, and its answer would never reach the point of sale), then ends every copy, both processes
// of each. The line says what it did.
std::string endRunningCopies(const std::wstring& program);

}  // namespace setuphelper
