#include "log/log_path.hpp"

#include "text/windows_path.hpp"

namespace logging {
namespace {

std::string withBackslashes(std::string path) {
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

}  // namespace

std::optional<std::string> homeDirectory(const EnvironmentLookup& environment) {
  if (std::string home = environment("HOME"); !home.empty()) return home;
  if (std::string profile = environment("USERPROFILE"); !profile.empty()) return profile;
  std::string drive = environment("HOMEDRIVE");
  std::string path = environment("HOMEPATH");
  if (!drive.empty() && !path.empty()) return drive + path;
  return std::nullopt;
}

std::string joinWindowsPath(std::string_view folder, std::string_view file) {
  if (folder.empty()) return std::string(file);
  std::string joined(folder);
  char last = folder.back();
  if (!text::isWindowsSeparator(last) && last != ':') joined += '\\';
  joined += file;
  return joined;
}

std::string cleanWindowsPath(std::string_view original) {
  std::size_t volume = text::windowsVolumeLength(original);
  std::string_view path = original.substr(volume);
  if (path.empty()) return withBackslashes(std::string(original) + (volume > 2 ? "" : "."));

  bool rooted = text::isWindowsSeparator(path[0]);
  std::string out;
  std::size_t floor = 0;  // out may not shrink below this: the root or leading ".." elements
  if (rooted) {
    out += '\\';
    floor = 1;
  }
  for (std::size_t r = 0; r < path.size();) {
    std::size_t end = r;
    while (end < path.size() && !text::isWindowsSeparator(path[end])) ++end;
    std::string_view element = path.substr(r, end - r);
    r = end + 1;
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      if (out.size() > floor) {
        while (out.size() > floor && out.back() != '\\') out.pop_back();
        if (out.size() > floor) out.pop_back();
      } else if (!rooted) {
        if (!out.empty()) out += '\\';
        out += "..";
        floor = out.size();
      }
      continue;
    }
    if (out.size() > (rooted ? 1u : 0u)) out += '\\';
    out += element;
  }
  if (out.empty()) out = ".";
  return withBackslashes(std::string(original.substr(0, volume)) + out);
}

std::string homeFilePath(const EnvironmentLookup& environment, std::string_view fileName) {
  return cleanWindowsPath(joinWindowsPath(homeDirectory(environment).value_or(""), fileName));
}

std::string logPath(const EnvironmentLookup& environment) { return homeFilePath(environment, "log.txt"); }

}  // namespace logging
