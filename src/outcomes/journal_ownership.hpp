#pragma once
// Whether this process may still append to the journal's current file. Two serving copies that
// appended to one file would count ids from what each read at its start and give out the same ones;
// a store holds the file so that no other process can append while it is open, and this rule covers
// the moments it cannot hold it (before its first line, across a rollover, after a failed write).
#include <cstdint>
#include <optional>
#include <string_view>

#include "failure/failure.hpp"

namespace outcomes {

// Why a line could not be written, as the tray and the status page tell it: the reason of our own in
// Spanish, the system's as the system gave it.
std::string_view writeFailureForPeople(std::string_view reason);

class AppendOwnership {
 public:
  // The file's size as the journal read it (0: missing); ignored once a size is known.
  void expect(std::uint64_t bytes);
  // Called after opening the file for appending, with its size then: why not, when another process
  // wrote it since this one knew its size. Its ids are unknown here, so from then on every open is
  // refused.
  failure::Result<void> admits(std::uint64_t sizeAtOpen);
  void appended(std::uint64_t bytes);
  // The current file became the older one: the next is made anew.
  void rolledOver();
  // A write failed, perhaps part way: the size it left, read on the handle that still holds the file
  // (nullopt when that failed too).
  void writeFailed(std::optional<std::uint64_t> sizeNow);

 private:
  std::optional<std::uint64_t> expected_;
  bool lost_ = false;
};

}  // namespace outcomes
