#pragma once
// The fingerprint of a request: SHA-256 of its route, a line end and its body bytes, in lowercase
// hexadecimal. Two requests with one idempotency key are the same request when theirs match.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace outcomes {

std::string requestFingerprint(std::string_view operacion, std::string_view body);

// SHA-256 of the bytes, from the system's own implementation.
std::array<std::uint8_t, 32> sha256(std::string_view bytes);

}  // namespace outcomes
