#include "outcomes/journal_ownership.hpp"

namespace outcomes {
namespace {

constexpr const char* kWrittenByAnother =
    "another process appended to it since this copy read it (another copy serving the same files?): this copy "
    "writes no more lines until it is started again";

}  // namespace

void AppendOwnership::expect(std::uint64_t bytes) {
  if (!expected_) expected_ = bytes;
}

bool AppendOwnership::admits(std::uint64_t sizeAtOpen, std::string& error) {
  if (expected_ && *expected_ != sizeAtOpen) lost_ = true;
  if (lost_) {
    error = kWrittenByAnother;
    return false;
  }
  expected_ = sizeAtOpen;
  return true;
}

void AppendOwnership::appended(std::uint64_t bytes) {
  if (expected_) *expected_ += bytes;
}

void AppendOwnership::rolledOver() { expected_ = 0; }

void AppendOwnership::writeFailed(std::optional<std::uint64_t> sizeNow) { expected_ = sizeNow; }

}  // namespace outcomes
