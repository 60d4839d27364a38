#pragma once
// Reading an ICO file held in memory.
#include <cstddef>
#include <span>

namespace tray {

// The bytes of the file's first image (bitmap information header, colours, mask), or an empty span
// when the directory is malformed or points outside the file.
std::span<const unsigned char> firstIcoImage(std::span<const unsigned char> file);

}  // namespace tray
