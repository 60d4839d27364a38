#pragma once
// What the terminal simulator does at each call, chosen by ZELKA_SIM_* settings, and the texts it
// writes: the XML result and the call journal. Portable, so the native tests cover it.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace simulator {

enum class Outcome { approved, denied, cancelled };

struct Behaviour {
  Outcome outcome = Outcome::approved;
  std::chrono::milliseconds delay{0};        // time a start, payment or refund takes at the PIN pad
  std::chrono::milliseconds cancelDelay{0};  // time a cancel takes before it reaches the PIN pad
  bool showWindow = true;
  std::optional<std::size_t> resultUnits;          // exact length of the result text
  std::optional<std::vector<std::uint16_t>> rawUnits;  // written instead of the XML
  std::int32_t returnValue = 0;                    // of start, stop and cancel
  std::string crashExport;                         // the export that makes an access violation
  std::string journalPath;                         // UTF-8; empty: no journal
  std::string companionCommand;                    // UTF-8; empty: no companion program
  // The settings given that a test amount would otherwise override: a setting wins over the amount.
  struct Given {
    bool outcome = false;
    bool delay = false;
    bool resultUnits = false;
    bool crash = false;
  } given;
};

// A setting's value by name (ZELKA_SIM_OUTCOME, ...), or nullopt when it is not set.
using SettingLookup = std::function<std::optional<std::string>(std::string_view name)>;

// Values that cannot be read leave the default.
Behaviour readBehaviour(const SettingLookup& lookup);

// What a payment's or refund's amount chooses, as payment providers' test cards do: the amount's
// last two characters, when both are digits, are its cents, whatever its separator.
enum class TestAmount { none, denied, cancelled, slowApproval, noClosingZero, accessViolation };
TestAmount testAmountOf(std::string_view amount);

// How long a slow approval stays at the PIN pad.
inline constexpr std::chrono::milliseconds kSlowApproval{10'000};

// The behaviour for a call of exportName with this amount into a buffer of capacity units: what the
// amount chooses, except where a setting of the same kind was given.
Behaviour withTestAmount(Behaviour behaviour, std::string_view amount, std::string_view exportName,
                         std::size_t capacity);

// NAME=VALUE lines; blank lines and lines starting with # are skipped, a CR before LF is dropped.
std::map<std::string, std::string, std::less<>> parseSettings(std::string_view text);

// "approved", "denied" or "cancelled": the setting's values and the journal's words.
std::string_view outcomeName(Outcome outcome);

// The window title and the XML message of an outcome (UTF-8).
std::string_view outcomeTitle(Outcome outcome);

// The result the library writes for an outcome of an operation ("PAGO", "DEVOLUCION", ...):
// the raw units if given, else the XML; made exactly resultUnits long when that is given (the
// XML padded with trailing spaces, raw units repeated), cut or not.
std::u16string resultText(const Behaviour& behaviour, Outcome outcome, std::string_view operation,
                          std::uint64_t reference);

// Writes the text into a buffer of capacity units followed by a zero unit. A text of a length
// chosen by the settings may fill the whole buffer and leave no zero unit; any other text is cut
// to leave room for the zero.
void writeResult(std::u16string_view text, bool exactLength, std::uint16_t* buffer, std::int32_t capacity);

// One argument as an export received it.
struct TextArgument {
  const char* bytes;  // may be null
};
struct BufferArgument {
  const std::uint16_t* units;  // may be null
  std::int32_t capacity;
};
using Argument = std::variant<TextArgument, BufferArgument, std::int32_t>;

// The thread a call came on, and whether the window that the last start left on its thread is still
// there (nullopt before any start): a library's windows end with the thread they were made on.
struct Caller {
  std::uint32_t threadId;
  std::optional<bool> startWindowAlive;
};

// Journal lines, one JSON object each: texts as hex of their bytes (null for a null pointer), the
// buffer as whether all its units were zero on entry, integers as numbers; then the caller.
std::string journalCall(std::string_view exportName, std::initializer_list<Argument> arguments, const Caller& caller);
std::string journalReturn(std::string_view exportName, std::string_view outcome);
// The result window shown and closed, and when it came up: milliseconds since 1970 (UTC), so that
// a client on the same machine can tell how long the window stood before its answer came.
std::string journalWindow(std::string_view exportName, long long shownAtUnixMilliseconds);
std::string journalReturn(std::string_view exportName, std::int32_t value);

// The time an operation takes at the PIN pad, which a cancel from another thread cuts short.
class PinPad {
 public:
  // True when a cancel came while waiting.
  bool waitAtPinPad(std::chrono::milliseconds delay);
  void cancel();

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::uint64_t cancels_ = 0;
};

}  // namespace simulator
