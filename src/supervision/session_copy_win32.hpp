#pragma once
// Claiming the port for this session's serving copy.
#include <string_view>

#include "win32/handles.hpp"

namespace supervision {

struct PortClaim {
  enum class State { claimed, heldByAnotherCopy, failed };
  State state = State::failed;
  // Held while this copy serves: the object lives as long as one process holds it.
  win32::UniqueHandle mutex;
  unsigned long error = 0;  // when failed
};

// Claims the port's named object of this session (sessionCopyName).
PortClaim claimPortForThisSession(std::string_view port);

}  // namespace supervision
