// The terminal operations (gate, body reader, journal, resend guard, Idempotency-Key, lookup, cancel)
// and the connection code that carries them (request reading, the answer's writing, the "client
// gone" check, keep-alive, pipelining) under seeded schedules of faults: tills that time out and
// retry, with a key or without one, browsers that resend, cashiers who abort and cancel, pages that
// poll the lookup, other programs' Cancelar, process ends at any step with restarts on the same
// journal files, journal writes that fail or are torn, a journal unreadable at start-up, the
// computer's clock set forward by hours or days or back by minutes between any two steps, a
// Cancelar whose library call returns only after the payment it cut short. Clients send their
// requests as bytes, in pieces cut anywhere and at the request's own boundaries, with a
// Content-Length or chunked, maybe with a line end or a pipelined lookup after the body; they end
// their sending once it is out, close after any piece, or give up at any moment. One or two serving
// copies run on one home folder, each writing the journal files the program names for its port;
// the journal rolls over every one to three KiB; invoice numbers carry any bytes (invalid UTF-8,
// blanks, '+', '%'). After every step that can break one, the invariants are checked:
//   a. the library takes at most one payment per intended payment, unless the till was told the
//      outcome of the earlier one (its answer, or the lookup); a payment sent again without a key
//      after the program ended is counted apart (the resend guard forgets across a restart), one
//      sent with a key is not, whatever the computer's clock did meanwhile;
//   b. after a restart every payment that reached the library through a copy is found by that
//      copy's lookup, by the bytes the till sent as numero, with a state that does not contradict
//      what happened (unless two rollovers came since, which the journal keeps no more);
//   c. an answer that tells a library call only ever goes to the request that call was made for:
//      the same route, body and Idempotency-Key (a key and no key never match); a lookup only ever
//      tells of the payment, or the key, it was asked for;
//   d. the journal never records as delivered an answer whose bytes went out after its client had
//      closed the connection;
//   e. a cashier who cancelled a payment and sends it again reaches the PIN pad again;
//   f. operation ids never repeat within one journal file.
//
// simulation [--schedules N | --seconds S] [--first-seed N] [--seed N [--verbose]] [--faults KINDS]
// KINDS: none, all, or a comma-separated list of ends, torn, writes, unreadable, drops, cancels,
// clock, latecancels, bytes, copies, rollovers.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "log/logger.hpp"
#include "scheduler.hpp"
#include "world.hpp"

namespace {

namespace json = boost::json;
using sim::Connection;
using sim::Millis;
using sim::Scheduler;
using sim::World;

constexpr Millis kSecond = 1000;

class NoSink final : public logging::LogSink {
 public:
  failure::Result<void> write(std::string_view) override { return {}; }
};

// How a till's program behaves when it gets no answer.
enum class Client {
  browser,     // the browser resends the POST once when the connection closes without an answer
  retrying,    // times out and sends the same request again, also on 429, at random intervals
  cancelling,  // the cashier aborts, sends Cancelar, asks the lookup, and pays again if cancelled
  careful,     // asks the lookup, as the README says, before anything else
  keyed,       // one Idempotency-Key per payment, sent again with the same key until it is told
  keyedAsking, // the same, but after a lost answer it asks the lookup by its key first
};

const char* nameOf(Client client) {
  switch (client) {
    case Client::browser: return "browser";
    case Client::retrying: return "retrying till";
    case Client::cancelling: return "cancelling cashier";
    case Client::careful: return "careful till";
    case Client::keyed: return "keyed till";
    case Client::keyedAsking: return "keyed till that asks";
  }
  return "?";
}

// The bytes of an invoice number that a header carries as they are: a key drawn from it keeps its
// blanks, '+' and '%'.
std::string visibleAscii(std::string_view bytes) {
  std::string kept;
  for (const char c : bytes)
    if (c > ' ' && c <= '~') kept += c;
  return kept;
}

// What a till does after a lost answer, once it asked the lookup.
enum class Next { payAgain, done, askAgain };

class Till {
 public:
  // A till of the serving copy it talks to.
  Till(World& world, int number) : world_(world), scheduler_(world.scheduler()), number_(number), copy_(number) {}

  void run(int intents) {
    for (int intent = 0; intent < intents; ++intent) {
      scheduler_.sleepFor(scheduler_.between(0, 20 * kSecond));
      const Client client = static_cast<Client>(scheduler_.between(0, 5));
      pay(invoiceNumber(intent), client);
    }
  }

 private:
  // Unique to the till and the intent, then any bytes a till on another code page may send: invalid
  // UTF-8, blanks (also at the ends, which the body reader trims), '+' and '%'.
  std::string invoiceNumber(int intent) {
    static constexpr std::string_view kBytes[] = {"A", "7", " ", "+", "%", "%2B", "\xD1", "\xFF", "\xC3", "\xC3\xB1", "/"};
    std::string numero = (scheduler_.chance(0.2) ? " " : "") + std::string("F-") + std::to_string(number_) + "-" +
                         std::to_string(intent);
    for (int byte = static_cast<int>(scheduler_.between(0, 4)); byte > 0; --byte)
      numero += kBytes[scheduler_.between(0, std::size(kBytes) - 1)];
    return numero;
  }

  void pay(const std::string& numero, Client client) {
    const std::string body = R"({"importe":")" + std::to_string(scheduler_.between(1, 9999)) + R"(.00","numero":")" +
                             numero + R"("})";
    world_.intends(numero, body);
    world_.note(std::string(nameOf(client)) + " pays " + numero);
    if (client == Client::keyed || client == Client::keyedAsking) {
      payWithKey(numero, body, client == Client::keyedAsking);
      return;
    }
    bool resent = false;
    std::optional<int> cancelledCall;
    for (int attempt = 0; attempt < 16; ++attempt) {
      auto connection = world_.send("Pago", body, "", {}, copy_);
      const Millis patience = client == Client::browser ? 600 * kSecond : scheduler_.between(5, 120) * kSecond;
      world_.await(*connection, patience);
      if (connection->refused) {
        scheduler_.sleepFor(scheduler_.between(1, 10) * kSecond);
        continue;
      }
      if (connection->answer && connection->answer->status == 503) {
        // The journal could not take the start line: nothing reached the PIN pad; try again soon.
        scheduler_.sleepFor(scheduler_.between(1, 10) * kSecond);
        continue;
      }
      if (connection->answer && connection->answer->status == 429) {
        // A till program asks again at once and often; a person, after a while.
        scheduler_.sleepFor(client == Client::retrying ? scheduler_.between(20, 500)
                                                       : scheduler_.between(0, 20) * kSecond);
        continue;
      }
      if (connection->answer) {
        answered(numero, *connection->answer, cancelledCall);
        return;
      }
      ++world_.counts().lostAnswers;
      world_.note(numero + ": the answer was lost");
      if (client == Client::browser && !resent && !connection->clientGone) {
        resent = true;
        ++world_.counts().resends;
        continue;
      }
      if (client == Client::retrying) {
        ++world_.counts().resends;
        scheduler_.sleepFor(scheduler_.between(0, 2000));
        continue;
      }
      if (client == Client::cancelling) {
        ++world_.counts().cashierCancels;
        world_.await(*world_.send("Cancelar", "", "", {}, copy_), 5 * kSecond);
      }
      const Next next = recover(numero, client, cancelledCall);
      if (next == Next::done) return;
    }
  }

  // The same body bytes with the same key after every answer that does not tell the outcome; a new
  // key only once the terminal, or the lookup by the key, showed that it took no payment.
  void payWithKey(const std::string& numero, const std::string& body, bool asksAfterLoss) {
    world_.keyed(numero);
    ++world_.counts().keyedIntents;
    int keys = 0;
    std::string key = "clave-" + visibleAscii(numero) + "-" + std::to_string(keys);
    for (int attempt = 0; attempt < 64; ++attempt) {
      auto connection = world_.send("Pago", body, "", {{"Idempotency-Key", key}}, copy_);
      world_.await(*connection, scheduler_.between(5, 120) * kSecond);
      if (connection->answer && connection->answer->status == 503 &&
          connection->answer->body.find("no se puede leer") != std::string::npos)
        ++world_.counts().keyUnreadable;
      if (connection->refused ||
          (connection->answer && (connection->answer->status == 503 || connection->answer->status == 429))) {
        scheduler_.sleepFor(scheduler_.between(1, 10) * kSecond);
        continue;
      }
      if (!connection->answer) {
        ++world_.counts().lostAnswers;
        if (asksAfterLoss) {
          world_.note(numero + ": the answer was lost, the till asks the lookup by " + key);
          const KeyOutcome outcome = askByKey(numero, key);
          if (outcome == KeyOutcome::approved) return;
          if (outcome == KeyOutcome::tookNothing) {
            ++world_.counts().newKeysAfterLookup;
            key = "clave-" + visibleAscii(numero) + "-" + std::to_string(++keys);
            world_.note(numero + ": pays again with " + key);
            continue;
          }
        }
        ++world_.counts().resends;
        world_.note(numero + ": the answer was lost, " + key + " goes again");
        scheduler_.sleepFor(scheduler_.between(0, 2000));
        continue;
      }
      const sim::Answer& answer = *connection->answer;
      if (answer.status == 409 && answer.body.find("en curso") != std::string::npos) {
        ++world_.counts().keyRunning;
        world_.note(numero + ": 409, " + key + " is at the terminal now");
        scheduler_.sleepFor(scheduler_.between(2, 10) * kSecond);
        continue;
      }
      if (answer.status == 409 && answer.body.find("compruebe el terminal") != std::string::npos) {
        ++world_.counts().keyCheckTerminal;
        world_.note(numero + ": 409, check the terminal for " + key);
        if (terminalTookPayment(numero)) return;
        ++world_.counts().newKeys;
        key = "clave-" + visibleAscii(numero) + "-" + std::to_string(++keys);
        continue;
      }
      if (answer.status == 409 || answer.status == 422) {
        world_.violation('c', "the same key and body for " + numero + " got " + std::to_string(answer.status) + ": " +
                                  answer.body);
        return;
      }
      if (answer.replayed) {
        ++world_.counts().replays;
        world_.note(numero + ": the stored answer of " + key + " replayed");
      }
      answered(numero, answer, std::nullopt);
      return;
    }
  }

  // What the lookup by a key told of its payment.
  enum class KeyOutcome { approved, tookNothing, notKnown };

  // Asks the lookup by the key while its payment is at the terminal; declined and cancelled took
  // nothing. Anything else leaves it to the same key sent again.
  KeyOutcome askByKey(const std::string& numero, const std::string& key) {
    for (int question = 0; question < 30; ++question) {
      ++world_.counts().keyLookups;
      auto connection = world_.send("Operacion", "", "clave=" + sim::percentEncoded(key), {}, copy_);
      world_.await(*connection, 10 * kSecond);
      if (!connection->answer || connection->answer->status != 200) return KeyOutcome::notKnown;
      const json::object found = json::parse(connection->answer->body).as_object();
      const std::string estado(found.at("estado").as_string());
      world_.note(numero + ": the lookup of " + key + " says " + estado);
      if (estado == "en curso") {
        scheduler_.sleepFor(scheduler_.between(2, 10) * kSecond);
        continue;
      }
      const json::value* resultado = found.if_contains("resultado");
      if (estado != "terminada" || !resultado) return KeyOutcome::notKnown;
      const auto result = sim::readResult(std::string_view(resultado->as_string()));
      if (!result || world_.calls().at(static_cast<std::size_t>(result->call)).request.key != key) {
        world_.violation('c', "the lookup of " + key + " tells another request: " + connection->answer->body);
        return KeyOutcome::notKnown;
      }
      world_.told(numero, result->call);
      return result->outcome == "APROBADA" ? KeyOutcome::approved : KeyOutcome::tookNothing;
    }
    return KeyOutcome::notKnown;
  }

  // The cashier checks the terminal, which knows every call it took.
  bool terminalTookPayment(const std::string& numero) {
    world_.toldEverything(numero);
    for (const sim::LibraryCall& call : world_.calls())
      if (call.numero == numero && (call.outcome == "APROBADA" || call.outcome == "?")) return true;
    return false;
  }

  void answered(const std::string& numero, const sim::Answer& answer, std::optional<int> cancelledCall) {
    const auto result = sim::readResult(answer.body);
    if (answer.status != 200 || !result) {
      world_.note(numero + ": answered " + std::to_string(answer.status));
      return;
    }
    world_.note(numero + ": answered with call " + std::to_string(result->call));
    if (cancelledCall && result->call == *cancelledCall)
      world_.violation('e', "the cashier cancelled call " + std::to_string(result->call) + " of " + numero +
                       ", paid again, and got the cancelled answer without reaching the PIN pad" +
                       (world_.calls().at(static_cast<std::size_t>(result->call)).cancelReturnedLate
                            ? " (the Cancelar's library call returned after the payment's)"
                            : ""));
    world_.told(numero, result->call);
  }

  // Asks the lookup until it tells what became of the payment.
  Next recover(const std::string& numero, Client client, std::optional<int>& cancelledCall) {
    for (int question = 0; question < 30; ++question) {
      ++world_.counts().lookups;
      auto connection = world_.send("Operacion", "", "numero=" + sim::percentEncoded(numero), {}, copy_);
      world_.await(*connection, 10 * kSecond);
      if (!connection->answer) {
        scheduler_.sleepFor(scheduler_.between(1, 10) * kSecond);
        continue;
      }
      if (connection->answer->status == 404) return Next::payAgain;
      const Next next = readLookup(numero, client, connection->answer->body, cancelledCall);
      if (next != Next::askAgain) return next;
      scheduler_.sleepFor(scheduler_.between(2, 10) * kSecond);
    }
    return Next::done;
  }

  Next readLookup(const std::string& numero, Client client, const std::string& text, std::optional<int>& cancelledCall) {
    const json::object found = json::parse(text).as_object();
    const std::string estado(found.at("estado").as_string());
    world_.note(numero + ": the lookup says " + estado);
    if (estado == "en curso") return Next::askAgain;
    if (estado == "terminada") {
      const json::value* resultado = found.if_contains("resultado");
      if (!resultado) return Next::payAgain;  // the library was not called
      const auto result = sim::readResult(std::string_view(resultado->as_string()));
      if (!result || !world_.callIsFor(result->call, numero)) {
        world_.violation('c', "the lookup of " + numero + " tells another payment: " + text);
        return Next::done;
      }
      world_.told(numero, result->call);
      if (result->outcome != "CANCELADA") return Next::done;
      if (client == Client::cancelling) cancelledCall = result->call;
      return Next::payAgain;
    }
    // Interrupted or unknown: only the terminal tells.
    return terminalTookPayment(numero) ? Next::done : Next::payAgain;
  }

  World& world_;
  Scheduler& scheduler_;
  int number_;
  int copy_;
};

// A page that polls the lookup now and then; what it is told must be about what it asked.
void pollLookup(World& world, int questions) {
  Scheduler& scheduler = world.scheduler();
  for (int question = 0; question < questions; ++question) {
    scheduler.sleepFor(scheduler.between(1, 30) * kSecond);
    const std::string numero = world.someIntent();
    auto connection = world.send("Operacion", "", "numero=" + sim::percentEncoded(numero));
    world.await(*connection, 10 * kSecond);
    if (!connection->answer || connection->answer->status != 200) continue;
    const json::object found = json::parse(connection->answer->body).as_object();
    if (const json::value* resultado = found.if_contains("resultado")) {
      const auto result = sim::readResult(std::string_view(resultado->as_string()));
      if (!result || !world.callIsFor(result->call, numero))
        world.violation('c', "the lookup of " + numero + " tells another payment: " + connection->answer->body);
    }
  }
}

struct Outcome {
  std::vector<std::string> violations;
  std::vector<std::string> history;
  sim::FaultCounts counts;
  std::uint64_t turns = 0;
  bool hung = false;
};

// The kinds of fault a run injects; a run with fewer shows which fault an invariant breaks with.
struct FaultKinds {
  bool ends = true, torn = true, writes = true, unreadable = true, drops = true, cancels = true, clock = true,
       lateCancels = true;
  // Not faults but ways of the world the faults meet: clients' ways of sending their bytes, a second
  // serving copy, rollovers every few KiB.
  bool bytes = true, copies = true, rollOvers = true;
};

sim::FaultRates onlyKinds(sim::FaultRates rates, const FaultKinds& kinds) {
  if (!kinds.ends) rates.processEndPerTurn = 0;
  if (!kinds.torn) rates.tornWrite = 0;
  if (!kinds.writes) rates.diskTroublePerTurn = 0;
  if (!kinds.unreadable) rates.unreadableAtStart = 0;
  if (!kinds.drops) rates.dropAtAnswer = 0;
  if (!kinds.cancels) rates.strayCancel = 0;
  if (!kinds.clock) rates.clockJumpPerTurn = 0;
  if (!kinds.lateCancels) rates.lateCancelReturn = 0;
  if (!kinds.bytes) rates.chunked = rates.lineEndAfterBody = rates.pipelinedLookup = rates.halfClose =
      rates.closeWhileSending = 0;
  return rates;
}

sim::WorldShape drawShape(Scheduler& scheduler, const FaultKinds& kinds) {
  sim::WorldShape shape;
  if (kinds.copies && scheduler.chance(0.3)) shape.copies = 2;
  if (kinds.rollOvers && scheduler.chance(0.5))
    shape.rollOverBytes = 256 * static_cast<std::uint64_t>(scheduler.between(1, 12));
  return shape;
}

Outcome runSchedule(std::uint64_t seed, const FaultKinds& kinds) {
  Scheduler scheduler(seed);
  const sim::FaultRates rates = onlyKinds({
      .processEndPerTurn = scheduler.chance(0.5) ? 0.0 : 0.003 * static_cast<double>(scheduler.between(1, 10)),
      .tornWrite = scheduler.chance(0.5) ? 0.0 : 0.01,
      .diskTroublePerTurn = scheduler.chance(0.5) ? 0.0 : 0.002 * static_cast<double>(scheduler.between(1, 10)),
      .unreadableAtStart = scheduler.chance(0.7) ? 0.0 : 0.3,
      .dropAtAnswer = scheduler.chance(0.3) ? 0.0 : 0.05 * static_cast<double>(scheduler.between(1, 6)),
      .strayCancel = scheduler.chance(0.7) ? 0.0 : 0.002,
      .clockJumpPerTurn = scheduler.chance(0.5) ? 0.0 : 0.002 * static_cast<double>(scheduler.between(1, 10)),
      .lateCancelReturn = scheduler.chance(0.5) ? 0.0 : 0.5,
      .chunked = scheduler.chance(0.5) ? 0.0 : 0.5,
      .lineEndAfterBody = scheduler.chance(0.5) ? 0.0 : 0.3,
      .pipelinedLookup = scheduler.chance(0.5) ? 0.0 : 0.2,
      .halfClose = scheduler.chance(0.5) ? 0.0 : 0.3,
      .closeWhileSending = scheduler.chance(0.5) ? 0.0 : 0.05,
  }, kinds);
  const sim::WorldShape shape = drawShape(scheduler, kinds);
  Outcome outcome;
  {
    World world(scheduler, rates, shape);
    world.startProgram();
    std::vector<std::unique_ptr<Till>> tills;
    for (int copy = 0; copy < shape.copies; ++copy) {
      tills.push_back(std::make_unique<Till>(world, copy));
      const int intents = static_cast<int>(scheduler.between(2, 5));
      scheduler.spawn("till", Scheduler::kClient, [till = tills.back().get(), intents] { till->run(intents); });
    }
    if (scheduler.chance(0.5))
      scheduler.spawn("polling page", Scheduler::kClient,
                      [&world, questions = static_cast<int>(scheduler.between(1, 20))] { pollLookup(world, questions); });
    outcome.hung = !scheduler.run([&] { world.betweenTurns(); }, 200000);
    if (!outcome.hung) world.restartAtTheEnd();
    outcome.violations = world.violations();
    for (const std::string& failure : scheduler.failures()) outcome.violations.push_back("an actor failed: " + failure);
    if (outcome.hung) outcome.violations.push_back("the schedule did not end within its turns");
    outcome.history = world.history();
    outcome.counts = world.counts();
    outcome.turns = scheduler.turns();
  }
  return outcome;
}

struct Arguments {
  std::uint64_t schedules = 2000;
  double seconds = 0;
  std::uint64_t firstSeed = 1;
  std::optional<std::uint64_t> seed;
  bool verbose = false;
  FaultKinds kinds;
};

// "none", "all" or a comma-separated list of ends, torn, writes, unreadable, drops, cancels, clock,
// latecancels, bytes, copies, rollovers.
FaultKinds readKinds(std::string_view list) {
  FaultKinds kinds{false, false, false, false, false, false, false, false, false, false, false};
  if (list == "all") return FaultKinds{};
  for (std::size_t at = 0; at < list.size();) {
    std::size_t end = list.find(',', at);
    if (end == std::string_view::npos) end = list.size();
    const std::string_view kind = list.substr(at, end - at);
    bool* chosen = kind == "ends" ? &kinds.ends : kind == "torn" ? &kinds.torn : kind == "writes" ? &kinds.writes
                 : kind == "unreadable" ? &kinds.unreadable : kind == "drops" ? &kinds.drops
                 : kind == "cancels" ? &kinds.cancels : kind == "clock" ? &kinds.clock
                 : kind == "latecancels" ? &kinds.lateCancels : kind == "bytes" ? &kinds.bytes
                 : kind == "copies" ? &kinds.copies : kind == "rollovers" ? &kinds.rollOvers : nullptr;
    if (chosen == nullptr && kind != "none") {
      std::fprintf(stderr, "unknown fault kind %.*s\n", static_cast<int>(kind.size()), kind.data());
      std::exit(2);
    }
    if (chosen != nullptr) *chosen = true;
    at = end + 1;
  }
  return kinds;
}

Arguments readArguments(int argc, char** argv) {
  Arguments arguments;
  for (int i = 1; i < argc; ++i) {
    const std::string_view name = argv[i];
    const auto value = [&] {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", argv[i]);
        std::exit(2);
      }
      return argv[++i];
    };
    if (name == "--schedules") arguments.schedules = std::strtoull(value(), nullptr, 10);
    else if (name == "--seconds") arguments.seconds = std::strtod(value(), nullptr);
    else if (name == "--first-seed") arguments.firstSeed = std::strtoull(value(), nullptr, 10);
    else if (name == "--seed") arguments.seed = std::strtoull(value(), nullptr, 10);
    else if (name == "--verbose") arguments.verbose = true;
    else if (name == "--faults") arguments.kinds = readKinds(value());
    else {
      std::fprintf(stderr, "unknown argument %s\n", argv[i]);
      std::exit(2);
    }
  }
  return arguments;
}

void printCounts(const sim::FaultCounts& c) {
  std::printf(
      "faults injected: %llu process ends, %llu torn journal writes, %llu failed journal writes, %llu unreadable "
      "journals at start-up, %llu connections broken at the answer, %llu Cancelar from other programs\n"
      "client behaviour: %llu answers lost, %llu requests sent again, %llu Cancelar after an abort, %llu lookups "
      "after a lost answer\n"
      "keyed tills: %llu intended payments, %llu stored answers replayed, %llu 409 at the terminal now, %llu 409 "
      "check the terminal, %llu 503 while the journal could not be read, %llu paid again with a new key; %llu "
      "lookups by the key after a lost answer, %llu paid again with a new key after the lookup said declined or "
      "cancelled\n"
      "the computer's clock: set forward %llu times, back %llu times; %llu Cancelar calls returned after the payment "
      "they cut short\n",
      static_cast<unsigned long long>(c.processEnds), static_cast<unsigned long long>(c.tornWrites),
      static_cast<unsigned long long>(c.failedWrites), static_cast<unsigned long long>(c.unreadableStarts),
      static_cast<unsigned long long>(c.drops), static_cast<unsigned long long>(c.strayCancels),
      static_cast<unsigned long long>(c.lostAnswers), static_cast<unsigned long long>(c.resends),
      static_cast<unsigned long long>(c.cashierCancels),
      static_cast<unsigned long long>(c.lookups), static_cast<unsigned long long>(c.keyedIntents),
      static_cast<unsigned long long>(c.replays), static_cast<unsigned long long>(c.keyRunning),
      static_cast<unsigned long long>(c.keyCheckTerminal), static_cast<unsigned long long>(c.keyUnreadable),
      static_cast<unsigned long long>(c.newKeys), static_cast<unsigned long long>(c.keyLookups),
      static_cast<unsigned long long>(c.newKeysAfterLookup), static_cast<unsigned long long>(c.clockForward),
      static_cast<unsigned long long>(c.clockBack), static_cast<unsigned long long>(c.lateCancels));
  std::printf(
      "clients' bytes: %llu chunked bodies, %llu line ends after the body, %llu pipelined lookups, %llu sendings "
      "ended (half-closed), %llu connections closed while sending; %llu journal rollovers\n",
      static_cast<unsigned long long>(c.chunkedBodies), static_cast<unsigned long long>(c.lineEnds),
      static_cast<unsigned long long>(c.pipelined), static_cast<unsigned long long>(c.halfCloses),
      static_cast<unsigned long long>(c.closesWhileSending), static_cast<unsigned long long>(c.rollOvers));
}

}  // namespace

int main(int argc, char** argv) {
  const Arguments arguments = readArguments(argc, argv);
  logging::logger().setSink(std::make_unique<NoSink>());
  if (arguments.seed) {
    const Outcome outcome = runSchedule(*arguments.seed, arguments.kinds);
    if (arguments.verbose)
      for (const std::string& line : outcome.history) std::printf("%s\n", line.c_str());
    for (const std::string& violation : outcome.violations) std::printf("violation: %s\n", violation.c_str());
    printCounts(outcome.counts);
    return outcome.violations.empty() ? 0 : 1;
  }
  const auto started = std::chrono::steady_clock::now();
  sim::FaultCounts total;
  std::uint64_t schedules = 0, turns = 0, failing = 0;
  std::map<char, std::uint64_t> byInvariant;
  for (std::uint64_t seed = arguments.firstSeed;; ++seed) {
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (arguments.seconds > 0 ? elapsed >= arguments.seconds : schedules >= arguments.schedules) break;
    const Outcome outcome = runSchedule(seed, arguments.kinds);
    ++schedules;
    turns += outcome.turns;
    total.add(outcome.counts);
    if (!outcome.violations.empty()) {
      ++failing;
      std::set<char> broken;
      for (const std::string& violation : outcome.violations) broken.insert(violation.size() > 1 ? violation[1] : '?');
      for (char invariant : broken) ++byInvariant[invariant];
      if (failing <= 10)
        std::printf("seed %llu: %s (replay: --seed %llu --verbose)\n", static_cast<unsigned long long>(seed),
                    outcome.violations.front().c_str(), static_cast<unsigned long long>(seed));
    }
  }
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("%llu schedules (seeds %llu-%llu), %llu turns, %.1f s\n", static_cast<unsigned long long>(schedules),
              static_cast<unsigned long long>(arguments.firstSeed),
              static_cast<unsigned long long>(arguments.firstSeed + schedules - 1),
              static_cast<unsigned long long>(turns), elapsed);
  printCounts(total);
  std::printf(
      "second payments without a key after the program ended during or after the first (not kept across a "
      "restart): %llu\n",
              static_cast<unsigned long long>(total.paidAgainAfterRestart));
  std::printf("schedules with violations: %llu", static_cast<unsigned long long>(failing));
  for (const auto& [invariant, count] : byInvariant)
    std::printf(", %llu breaking (%c)", static_cast<unsigned long long>(count), invariant);
  std::printf("\n");
  return failing == 0 ? 0 : 1;
}
