#pragma once
// The world the operations code runs in during a simulated schedule: one or two serving copies of
// the program on one home folder, with the journal files each copy writes by the names the program
// gives them, the computer's clock, a payment library at a PIN pad, clients that talk HTTP to the
// program's real connection code over simulated sockets, process ends and restarts, and the faults
// each of them can meet. Everything here runs under the scheduler, one actor at a time.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "http/connection.hpp"
#include "http/connection_table.hpp"
#include "http/standing_headers.hpp"
#include "operations/gate.hpp"
#include "operations/handlers.hpp"
#include "outcomes/journal.hpp"
#include "outcomes/journal_files.hpp"
#include "outcomes/journal_store.hpp"
#include "platform/platform.hpp"
#include "terminal/kept_thread.hpp"
#include "terminal/library_thread.hpp"
#include "scheduler.hpp"
#include "wire.hpp"

namespace sim {

// How often each fault comes; drawn per schedule from its seed.
struct FaultRates {
  double processEndPerTurn;   // Salir or a crash at any turn
  double tornWrite;           // a process end in the middle of a journal write
  double diskTroublePerTurn;  // the journal cannot be written for a while
  double unreadableAtStart;   // the journal exists but cannot be read when the program starts
  double dropAtAnswer;        // the connection breaks while the answer goes out
  double strayCancel;         // another program's Cancelar, per turn
  double clockJumpPerTurn;    // someone sets the computer's clock: forward by hours or days, back by minutes
  double lateCancelReturn;    // a Cancelar's library call returns only after the payment it cut short
  // How clients send their bytes, per connection: a chunked body rather than a Content-Length, a
  // line end or a next request after the body, the sending ended (half-closed) once it is sent,
  // the socket closed after some piece of the request.
  double chunked, lineEndAfterBody, pipelinedLookup, halfClose, closeWhileSending;
};

// The program's serving copies and the journal's size at a rollover.
struct WorldShape {
  int copies = 1;  // each on a port of its own, on the same home folder
  std::uint64_t rollOverBytes = outcomes::Journal::kRollOverBytes;
};

struct FaultCounts {
  std::uint64_t processEnds = 0, tornWrites = 0, failedWrites = 0, unreadableStarts = 0, drops = 0,
                strayCancels = 0, cashierCancels = 0, lostAnswers = 0, resends = 0, lookups = 0, paidAgainAfterRestart = 0;
  // Keyed tills: their intended payments, the stored answers replayed to them, the 409s they got
  // (at the library now; check the terminal), the 503s while the journal could not be read, and
  // the payments made again with a new key.
  std::uint64_t keyedIntents = 0, replays = 0, keyRunning = 0, keyCheckTerminal = 0, keyUnreadable = 0, newKeys = 0;
  // The clock set forward and back, the Cancelar calls that returned after their payment's, and the
  // keyed tills' lookups by their key after a lost answer, with the payments made again with a new
  // key because the lookup said declined or cancelled.
  std::uint64_t clockForward = 0, clockBack = 0, lateCancels = 0, keyLookups = 0, newKeysAfterLookup = 0;
  // Connections whose client sent a chunked body, bytes after the body, a pipelined request, ended
  // its sending, closed while sending; journal rollovers.
  std::uint64_t chunkedBodies = 0, lineEnds = 0, pipelined = 0, halfCloses = 0, closesWhileSending = 0, rollOvers = 0;
  void add(const FaultCounts& other);
};

struct Answer {
  int status;
  std::string body;
  bool replayed;  // it came with Idempotency-Replayed: true
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// What tells one request from another for an answer meant for it: the route, the body's bytes and
// the Idempotency-Key (none is not any key).
struct RequestIdentity {
  std::string route;
  std::string body;
  std::optional<std::string> key;
  bool operator==(const RequestIdentity&) const = default;
};
std::string describe(const RequestIdentity& request);

// One request on its own connection, as both ends see it; a pipelined lookup may follow it.
struct Connection {
  std::string route;  // "Pago", "Cancelar" or "Operacion"
  std::string body;
  std::string query;
  Headers headers;
  int copy = 0;             // the serving copy it was sent to
  bool refused = false;     // no program was listening
  bool clientGone = false;  // the client closed it: it gave up, or closed while sending
  bool dropped = false;     // it broke while the answer went out
  std::optional<Answer> answer;
  std::shared_ptr<Wire> wire;

  RequestIdentity identity() const;
};

// A payment the library was asked to take.
struct LibraryCall {
  std::string numero;
  RequestIdentity request;  // the one the program served with this call
  int generation;           // of the program that called
  int copy;                 // the serving copy that called
  Millis startedAt;
  std::int64_t wallClockAtStart;
  bool atPinPad = true;
  bool cancelRequested = false;
  bool cancelReturnedLate = false;  // the Cancelar's call returned after this one
  int rollOversAtReturn = 0;        // of the calling copy's journal files, when the call returned
  // APROBADA, DENEGADA, CANCELADA; "?" when the program ended during it; empty until it returns
  std::string outcome{};
};

class World {
 public:
  World(Scheduler& scheduler, FaultRates rates, WorldShape shape);
  ~World();
  // The world of the schedule running now.
  static World& current();

  // The library threads of the copy whose request makes a library call: each copy of the program
  // runs in a process of its own, with threads of its own, where the simulation's copies share one.
  terminal::KeptThread& gatedLibraryThread();
  terminal::KeptThread& cancelLibraryThread();

  Scheduler& scheduler() { return scheduler_; }
  FaultCounts& counts() { return counts_; }
  const FaultRates& rates() const { return rates_; }
  bool chance(double probability) { return scheduler_.chance(probability); }

  // The program's first start, and between turns: process ends, restarts, disk trouble.
  void startProgram();
  // Ends the program and starts it again, for the checks a restart makes.
  void restartAtTheEnd();
  void betweenTurns();

  // A client's side: a request on a new connection to a copy, sent as bytes by an actor of its
  // own, and the wait for its answer, after which the client closes the connection (false when it
  // gave up first).
  std::shared_ptr<Connection> send(std::string route, std::string body, std::string query = "", Headers headers = {},
                                   int copy = 0);
  bool await(Connection& connection, Millis timeout);
  // The answer the client read, checked to be the one for its request.
  void answerReaches(Connection& connection, Answer answer);

  // The computer's clock as the journal reads it, in milliseconds since 1970, and as local time.
  std::int64_t wallClock() const;
  platform::LocalTime localWallClock() const;

  // What tills learned: the calls whose outcome a till was told (an answer, or the lookup).
  void told(const std::string& numero, int call);
  // The bytes a till sends as numero, registered with the body that carries them: a payment's
  // invoice number as the library gets it may differ (the body reader replaces invalid UTF-8).
  void intends(const std::string& numero, const std::string& body) { intents_[body] = numero; }
  bool callIsFor(int call, const std::string& numero) const;
  // The invoice number of an intended payment, for a page that polls the lookup.
  std::string someIntent();
  int copies() const { return static_cast<int>(copies_.size()); }
  void toldEverything(const std::string& numero);
  // An intended payment whose every request carries an Idempotency-Key: a restart is no excuse for
  // a second payment.
  void keyed(const std::string& numero) { keyedNumeros_.insert(numero); }
  const std::vector<LibraryCall>& calls() const { return calls_; }

  // A broken invariant, by its letter (see the simulation's head comment).
  void violation(char invariant, const std::string& what);
  void note(const std::string& what);
  const std::vector<std::string>& violations() const { return violations_; }
  const std::vector<std::string>& history() const { return history_; }

  // The journal's store calls these for the copy and generation that opened it.
  failure::Result<void> append(int copy, int generation, std::string_view bytes);
  bool rollOver(int copy, int generation);
  outcomes::JournalFileText read(int copy, int generation, bool older) const;
  std::uint64_t currentSize(int copy) const;

  // The checks made after every restart and at the end.

 private:
  // One serving copy of the program: its journal files, its process generation, and its journal,
  // gate and connection code, one for the whole schedule: a restart frees the flag, empties the
  // guard and opens the journal again.
  struct Copy {
    Copy(int number, std::string port, std::uint64_t rollOverBytes, const outcomes::FingerprintSecret& secret);
    int number;
    std::string port;
    outcomes::JournalFileNames files;
    int generation = -1;
    bool up = false;
    bool starting = false;
    Millis restartAt = 0;
    bool unreadable = false;
    outcomes::Journal journal;
    operations::GateState gate;
    operations::Handlers handlers{gate};
    http::StandingHeaders standingHeaders;
    http::ConnectionTable table;
    terminal::KeptThread gatedThread{terminal::kLibraryStackBytes};
    terminal::KeptThread cancelThread{terminal::kLibraryStackBytes};
    int atPinPad = -1;           // the call at this copy's PIN pad
    bool cancelInLibrary = false;  // a Cancelar of this copy's still at its library
  };
  // The request a serving actor's handler runs for.
  struct Serving {
    RequestIdentity request;
    int copy;
    std::shared_ptr<Wire> wire;
    std::size_t index;  // among the wire's requests
  };


  void endProgram(Copy& copy, const char* how);
  void restart(Copy& copy);
  void serve(int copy, const std::shared_ptr<Wire>& wire, std::vector<RequestIdentity> requests);
  void handle(int copy, const std::shared_ptr<Wire>& wire, const std::vector<RequestIdentity>& requests,
              exchange::ResponseWriter& writer, exchange::Request& request);
  void sendBytes(const std::shared_ptr<Connection>& connection, std::string bytes, std::vector<std::size_t> cuts);
  std::string requestBytes(Connection& connection);
  void checkNoDeliveryAfterClose(std::string_view bytes);
  void checkLookupFindsEveryPayment(Copy& copy);
  void installLibrary();
  void setWallClock();
  std::int32_t takePayment(const char* numero, std::uint16_t* result, std::int32_t capacity);
  void checkOnePaymentPerIntent(const std::string& numero, int call);
  void checkAnswerIsFor(const Connection& connection, const Answer& answer);
  std::int32_t cancelPayment();
  void waitForCancelToReturn(Copy& copy);
  void checkJournal(Copy& copy);
  void checkIdsNeverRepeat();
  void checkIdsNeverRepeatIn(const std::string& fileText);
  std::string intentOf(const RequestIdentity& request) const;

  Scheduler& scheduler_;
  FaultRates rates_;
  FaultCounts counts_;
  Wires wires_;
  // The home folder's journal files by name, as every copy's writes left them.
  std::map<std::string, std::string> files_;
  // How often each current file became the older one.
  std::map<std::string, int> rollOvers_;
  int lastGeneration_ = -1;
  Millis troubleUntil_ = -1;
  std::vector<LibraryCall> calls_;
  std::map<std::string, std::vector<int>> callsByNumero_;
  std::map<std::string, std::set<int>> told_;
  std::set<std::string> keyedNumeros_;
  std::map<std::string, std::string> intents_;
  // The requests being served, by the actor that serves each.
  std::map<std::size_t, Serving> served_;
  // How far the computer's clock was set from the scheduler's time.
  Millis wallClockSet_ = 0;
  std::vector<std::string> violations_;
  std::vector<std::string> history_;
  std::vector<std::unique_ptr<Copy>> copies_;
};

// The number of the library call an answer or a recorded result tells of, and its invoice number
// and outcome (from the result the simulated library writes); nullopt when the text holds none.
struct ToldResult {
  int call;
  std::string numero;
  std::string outcome;
};
std::optional<ToldResult> readResult(std::string_view text);

// A query value as a till's program encodes it: every byte but letters, digits and '-' as %XX.
std::string percentEncoded(std::string_view bytes);

}  // namespace sim
