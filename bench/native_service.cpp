// The service built for Linux, logging to a file like the Windows program does, so that its
// throughput can be set beside the Windows build's. Usage: native_service LOGFILE [options]
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "app/endings.hpp"
#include "app/status_page.hpp"
#include "app/version.hpp"
#include "app/wiring.hpp"
#include "http/service.hpp"
#include "log/logger.hpp"
#include "operations/gate.hpp"
#include "operations/handlers.hpp"
#include "outcomes/fingerprint.hpp"
#include "outcomes/journal.hpp"
#include "outcomes/line_time.hpp"
#include "status/route.hpp"

namespace {

class AppendFile final : public logging::LogSink {
 public:
  explicit AppendFile(int fd) : fd_(fd) {}
  ~AppendFile() override { ::close(fd_); }
  failure::Result<void> write(std::string_view record) override {
    if (::write(fd_, record.data(), record.size()) < 0) return failure::errnoFailure(errno);
    return {};
  }

 private:
  int fd_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  int fd = ::open(argv[1], O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return 1;
  logging::logger().setSink(std::make_unique<AppendFile>(fd));
  std::vector<std::string> commandLine{argv[0]};
  commandLine.insert(commandLine.end(), argv + 2, argv + argc);
  const options::ListenOptions read = app::optionsOrEnd(commandLine);
  const http::StandingHeaders noStandingHeaders;
  outcomes::FingerprintSecret::Bytes secret;
  std::string error;
  if (!outcomes::randomBytes(secret, error)) return 1;
  // No journal files: the bench serves without a store.
  outcomes::Journal journal;
  operations::GateState gate(journal, outcomes::FingerprintSecret(secret));
  app::StatusSources sources([] { return outcomes::isoLocalTime(platform::localNow()); }, "", "", argv[1]);
  sources.listening(app::kVersion, read.ip, read.port, read.originPolicy);
  const exchange::Handler statusPage = status::statusRoute([&sources, &journal] { return sources.gather(journal); });
  http::runService(app::kVersion, read.ip, read.port, app::serviceRoutes(operations::Handlers(gate), statusPage),
                   read.originPolicy,
                   [&sources](http::RefusedBy reason, std::string_view value) { sources.refused(reason, value); },
                   noStandingHeaders);
  return 1;
}
