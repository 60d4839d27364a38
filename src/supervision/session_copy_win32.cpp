#include "supervision/session_copy_win32.hpp"

#include <windows.h>

#include "supervision/session_copy.hpp"
#include "win32/text.hpp"

namespace supervision {

PortClaim claimPortForThisSession(std::string_view port) {
  PortClaim claim;
  claim.mutex.reset(::CreateMutexW(nullptr, FALSE, win32::toWide(sessionCopyName(port)).c_str()));
  const DWORD error = ::GetLastError();
  if (claim.mutex && error != ERROR_ALREADY_EXISTS) {
    claim.state = PortClaim::State::claimed;
    return claim;
  }
  // A copy of another user of this session made it and keeps it from us: held all the same.
  if (claim.mutex || error == ERROR_ACCESS_DENIED) {
    claim.state = PortClaim::State::heldByAnotherCopy;
    claim.mutex.reset();
    return claim;
  }
  claim.error = error;
  return claim;
}

}  // namespace supervision
