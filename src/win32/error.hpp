#pragma once
#include <string>

namespace win32 {

// The system's text for an error code: English (United States) if the system has it, else its
// default language, else "winapi error #<code>"; trailing line ends removed.
std::string systemMessage(unsigned long code);

}  // namespace win32
