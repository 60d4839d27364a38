/*
 * Formats the text around a support bundle: the version lines that go into it, and one sentence
 * each for the cashier (Spanish) and the log (English), both built from the same write result.
 */
#include "app/support_report.hpp"

namespace app {

std::string versionsText(std::string_view version, std::string_view programPath,
                         const std::optional<terminal::FileVersion>& programFileVersion, std::string_view libraryReport) {
  std::string text = "ZELKA proxy version " + std::string(version) + "\n";
  // With a file version the line reads "path, version ..."; without one, versionText supplies the
  // words after the comma.
  text += std::string(programPath) + (programFileVersion ? ", version " : ", ") + terminal::versionText(programFileVersion) +
          "\n";
  text += std::string(libraryReport) + "\n";
  return text;
}

std::string bundleNotice(const failure::Result<std::string>& written) {
  if (written) return "Informe para soporte guardado en " + *written;
  return "No se ha podido guardar el informe para soporte: " + written.failure().text;
}

std::string bundleRecord(const failure::Result<std::string>& written) {
  if (written) return "support bundle written to " + *written;
  return "support bundle not written: " + written.failure().text;
}

}  // namespace app
