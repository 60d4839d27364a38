#include "text/windows_path.hpp"

namespace text {

std::size_t windowsVolumeLength(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z')))
    return 2;
  if (path.size() < 5 || !isWindowsSeparator(path[0]) || !isWindowsSeparator(path[1]) ||
      isWindowsSeparator(path[2]))
    return 0;
  std::size_t i = 3;
  while (i < path.size() && !isWindowsSeparator(path[i])) ++i;
  if (i + 1 >= path.size() || isWindowsSeparator(path[i + 1])) return 0;
  ++i;
  while (i < path.size() && !isWindowsSeparator(path[i])) ++i;
  return i;
}

std::string_view lastPathComponent(std::string_view path) {
  const std::size_t separator = path.find_last_of("\\/");
  return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

}  // namespace text
