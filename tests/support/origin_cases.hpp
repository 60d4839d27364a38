#pragma once
// The table of origin lists that the program's tests and the installers' tests share: tests/cases/
// origins.txt, whose path the build passes as ZELKA_ORIGIN_CASES.
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace origincases {

struct OriginCase {
  std::string list;  // as given
  bool accepted;
  std::string outcome;  // accepted: the origins served, comma-separated, or *; refused: the entry named
};

// "<list>" accepted [<origins>] | "<list>" refused <entry>
inline std::optional<OriginCase> parseOriginCase(const std::string& line) {
  const std::size_t close = line.find('"', 1);
  if (line.front() != '"' || close == std::string::npos) return std::nullopt;
  std::istringstream rest(line.substr(close + 1));
  std::string verdict, outcome, more;
  rest >> verdict >> outcome;
  if ((verdict != "accepted" && verdict != "refused") || (verdict == "refused" && outcome.empty()) || rest >> more)
    return std::nullopt;
  return OriginCase{line.substr(1, close - 1), verdict == "accepted", outcome};
}

// Every case of the file. A line that is neither a case nor a comment ends the test run, so that a
// mistyped case is never skipped in silence.
inline std::vector<OriginCase> loadOriginCases(const std::string& path = ZELKA_ORIGIN_CASES) {
  std::ifstream file(path);
  if (!file) throw std::runtime_error("cannot read " + path);
  std::vector<OriginCase> cases;
  std::string line;
  while (std::getline(file, line)) {
    if (line.empty() || line.front() == '#') continue;
    std::optional<OriginCase> parsed = parseOriginCase(line);
    if (!parsed) throw std::runtime_error("not an origin case: " + line);
    cases.push_back(std::move(*parsed));
  }
  if (cases.empty()) throw std::runtime_error("no origin cases in " + path);
  return cases;
}

}  // namespace origincases
