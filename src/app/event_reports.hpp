#pragma once
// The Event Log's events for what the features tell: the journal's operations, the payment library's
// load and its failures.
#include <optional>

#include "eventlog/events.hpp"
#include "outcomes/journal.hpp"
#include "terminal/library.hpp"

namespace app {

// Of an operation, what an event may name: its id, route, amount and invoice number.
eventlog::OperationToCheck operationToCheck(const outcomes::OperationSummary& operation);

// At start-up, before any operation: the journal's latest operation when the program ended during it.
std::optional<eventlog::Event> interruptedAtStart(const outcomes::Journal& journal);

eventlog::Event libraryLoadedEvent(const terminal::LoadedLibrary& library);
eventlog::Event libraryFailureEvent(const terminal::LibraryFailure& failure);

}  // namespace app
