#pragma once
// The running copies of the installed program: those whose executable is that file, in every
// session the elevated installer sees, so that a copy from another folder or another program of the
// same name stays out.
#include <string>
#include <vector>

namespace setuphelper {

// Where a copy has a customer at the PIN pad now: the address of its operation, one for each copy.
std::vector<std::string> operationsAtThePinPad(const std::wstring& program);

struct EndedCopies {
  int ended = 0;               // processes
  bool duringPayment = false;  // a customer was still at a PIN pad when the wait ran out
  std::string line;  // what it did: how long it waited, and the ended processes' ids
};

// Waits, up to 10 minutes, while a copy has a customer at the PIN pad (ending it then would cut the
// payment, and its answer would never reach the point of sale), then ends every copy, both processes
// of each.
EndedCopies endRunningCopies(const std::wstring& program);

}  // namespace setuphelper
