#pragma once
#include <string>

#include "failure/failure.hpp"

namespace win32 {

// The system's text for an error code: English (United States) if the system has it, else its
// default language, else "winapi error #<code>"; trailing line ends removed.
std::string systemMessage(unsigned long code);

// A failure with the code and the system's text for it.
failure::Failure failureOf(unsigned long code);
// The calling thread's last error: to be taken before any other call can change it.
failure::Failure lastFailure();

}  // namespace win32
