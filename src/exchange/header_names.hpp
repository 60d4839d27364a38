#pragma once
// The names of the headers of our own that the server, the handlers and the entry all use.
#include <string_view>

namespace exchange {

// A till that retries names its intended operation with it.
inline constexpr std::string_view kIdempotencyKeyHeader = "Idempotency-Key";
// On an answer given again from the journal for an Idempotency-Key.
inline constexpr std::string_view kReplayedHeader = "Idempotency-Replayed";
// On every answer while the loaded library is our simulator.
inline constexpr std::string_view kSimulatorHeader = "X-Zelka-Simulador";

}  // namespace exchange
