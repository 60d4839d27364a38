#pragma once
// The tray's picture: a complete ICO file of one opaque 256x256 32-bit image, drawn at build time by
// resources/make_icon.py (which also gives the executable its icon).
#include <cstddef>

namespace tray {

inline constexpr std::size_t kIconBytes = 270398;

extern const unsigned char Data[kIconBytes];

}  // namespace tray
