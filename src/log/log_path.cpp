#include "log/log_path.hpp"

namespace logging {
namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// Length of a leading "C:" or "\\server\share".
std::size_t volumeLength(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z')))
    return 2;
  if (path.size() < 5 || !isSeparator(path[0]) || !isSeparator(path[1]) || isSeparator(path[2])) return 0;
  std::size_t i = 3;
  while (i < path.size() && !isSeparator(path[i])) ++i;
  if (i + 1 >= path.size() || isSeparator(path[i + 1])) return 0;
  ++i;
  while (i < path.size() && !isSeparator(path[i])) ++i;
  return i;
}

std::string withBackslashes(std::string text) {
  for (char& c : text)
    if (c == '/') c = '\\';
  return text;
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
  if (!isSeparator(last) && last != ':') joined += '\\';
  joined += file;
  return joined;
}

std::string cleanWindowsPath(std::string_view original) {
  std::size_t volume = volumeLength(original);
  std::string_view path = original.substr(volume);
  if (path.empty()) return withBackslashes(std::string(original) + (volume > 2 ? "" : "."));

  bool rooted = isSeparator(path[0]);
  std::string out;
  std::size_t floor = 0;  // out may not shrink below this: the root or leading ".." elements
  if (rooted) {
    out += '\\';
    floor = 1;
  }
  for (std::size_t r = 0; r < path.size();) {
    std::size_t end = r;
    while (end < path.size() && !isSeparator(path[end])) ++end;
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
