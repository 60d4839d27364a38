#pragma once
// What the program tells the Windows Event Log, for a chain's monitoring: which event, of which type
// and with which strings, for each thing that happened. The ids are fixed (monitoring rules name
// them) and each has its text in the message table (messages.mc). The strings carry only what an
// event names: an operation's id, route, amount and invoice number, never another member's value,
// its signing key or its result.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace eventlog {

// The values of ReportEventW's wType.
enum class EventType : std::uint16_t { error = 0x0001, warning = 0x0002, information = 0x0004 };

struct Event {
  std::uint32_t id = 0;
  EventType type = EventType::information;
  std::vector<std::string> strings;  // the message's inserts %1, %2, ... in order

  bool operator==(const Event&) const = default;
};

// The source's name, as the setup program registers it.
inline constexpr std::string_view kSourceName = "ZELKA proxy";

inline constexpr std::uint32_t kStarted = 1000;
inline constexpr std::uint32_t kLibraryLoaded = 1001;
inline constexpr std::uint32_t kNotStarted = 1100;
inline constexpr std::uint32_t kLibraryNotLoaded = 1101;
inline constexpr std::uint32_t kExportMissing = 1102;
inline constexpr std::uint32_t kRestarted = 1200;
inline constexpr std::uint32_t kCrashed = 1201;
inline constexpr std::uint32_t kGaveUp = 1202;
inline constexpr std::uint32_t kInterrupted = 1300;
inline constexpr std::uint32_t kOutcomeUnknown = 1301;
inline constexpr std::uint32_t kJournalNotWritable = 1400;
inline constexpr std::uint32_t kJournalWritable = 1401;

// The program serves: its version, its address and the payment library it would load.
Event started(std::string_view version, std::string_view address, std::string_view library);
// The payment library loaded (at the first operation): its path, its file version, and whether it is
// the terminal simulator.
Event libraryLoaded(std::string_view path, std::string_view version, bool simulator);
// The service could not start: why, as the cashier is told, and as the log says it.
Event notStarted(std::string_view address, std::string_view why, std::string_view detail);
// The payment library could not be loaded, or one of its exports is not there.
Event libraryNotLoaded(std::string_view fileName, std::string_view why);
Event exportMissing(std::string_view exportName, std::string_view fileName, std::string_view why);

// How the serving process ended (the first lines of its crash report, or its exit status) and
// what the supervising process does about it.
struct RestartFacts {
  std::string_view end;
  std::int64_t pauseMilliseconds = 0;
  std::uint32_t restartsSinceStart = 0;
  std::size_t restartsInWindow = 0;
  std::size_t mostRestarts = 0;
  std::int64_t windowMinutes = 0;
};
Event restarted(const RestartFacts& facts);
// The serving process crashed, and the program (without -reiniciar) ends with it.
Event crashed(std::string_view end);
// Too many restarts within the window: the program ends.
Event gaveUp(const RestartFacts& facts);

// An operation whose outcome the cashier must check at the terminal. Only these of its values ever
// go into an event.
struct OperationToCheck {
  std::int64_t id = 0;
  std::string_view operacion;
  std::string_view importe;  // empty when the request had none
  std::string_view numero;   // the invoice number; empty when it had none
};
// The program ended during it ("interrumpida"), or the library was called and what it did is not
// known ("desconocido").
Event interrupted(const OperationToCheck& operation);
Event outcomeUnknown(const OperationToCheck& operation);

Event journalNotWritable(std::string_view why);
Event journalWritable();

// The journal's write state as it changes, turned into an event when lines stop or start again
// being written; nothing for any other change (such as how many end lines wait).
class JournalWriteWatch {
 public:
  std::optional<Event> next(const std::optional<std::string>& failure);

 private:
  bool failing_ = false;
};

// One line of JSON with a ReportEventW call's parameters: what a test reads back.
std::string callRecord(const Event& event);

// Where reported events go: the Windows Event Log in the product, nowhere until one is set. A sink
// never fails its caller.
using Sink = std::function<void(const Event& event)>;
void setSink(Sink sink);
void report(const Event& event);

}  // namespace eventlog
