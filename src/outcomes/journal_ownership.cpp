/*
 * Tracks how large the current file should be if only this process has written to it, and refuses
 * to append once the size at opening differs.
 */
#include "outcomes/journal_ownership.hpp"

namespace outcomes {
namespace {

constexpr const char* kWrittenByAnother =
    "another process appended to it since this copy read it (another copy serving the same files?): this copy "
    "writes no more lines until it is started again";
constexpr const char* kWrittenByAnotherForPeople =
    "otra copia u otro programa escribió en él después de que esta copia lo leyera (¿otra copia con los mismos "
    "archivos?): esta copia no escribe más líneas hasta que se vuelva a iniciar";

}  // namespace

std::string_view writeFailureForPeople(std::string_view reason) {
  return reason == kWrittenByAnother ? kWrittenByAnotherForPeople : reason;
}

void AppendOwnership::expect(std::uint64_t bytes) {
  if (!expected_) expected_ = bytes;
}

failure::Result<void> AppendOwnership::admits(std::uint64_t sizeAtOpen) {
  // With 500 bytes expected and 620 found, the file is lost, and nothing here clears that, not
  // even a rollover.
  if (expected_ && *expected_ != sizeAtOpen) lost_ = true;
  if (lost_) return failure::Failure{0, kWrittenByAnother};
  expected_ = sizeAtOpen;
  return {};
}

void AppendOwnership::appended(std::uint64_t bytes) {
  if (expected_) *expected_ += bytes;
}

void AppendOwnership::rolledOver() { expected_ = 0; }

// Without a size, the next opening has nothing to compare with and adopts what it finds, unless
// the file was already lost.
void AppendOwnership::writeFailed(std::optional<std::uint64_t> sizeNow) { expected_ = sizeNow; }

}  // namespace outcomes
