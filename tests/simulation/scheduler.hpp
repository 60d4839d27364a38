#pragma once
// A deterministic scheduler for actors that run on threads of their own: exactly one actor runs at a
// time, and which one runs next, and how much simulated time passes, comes from one seeded random
// generator. An actor gives up its turn only at its own steps, so one seed always gives the same
// interleaving, and a failing seed replays it.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace sim {

using Millis = std::int64_t;

// Thrown at the next step of an actor whose process has ended; it unwinds the actor's stack as the
// end of a process stops its threads.
struct ProcessEnded {};

class Scheduler {
 public:
  static constexpr int kClient = -1;  // the generation of actors that outlive every process

  explicit Scheduler(std::uint64_t seed);
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // A new actor of a process generation (or kClient); it first runs when it is picked.
  void spawn(std::string name, int generation, std::function<void()> body);

  // Picks actors until all have ended; between two turns, with every actor waiting, runs
  // betweenTurns (fault injection, restarts). False when maxTurns passed first (a hang).
  bool run(const std::function<void()>& betweenTurns, std::uint64_t maxTurns);

  // Called by the running actor: lets others run, then goes on (or throws ProcessEnded).
  void step();
  // Called by the running actor: not picked again before deadline, unless ready() says so first.
  void waitUntil(Millis deadline, std::function<bool()> ready = {});
  void sleepFor(Millis duration) { waitUntil(now_ + duration); }

  // The actors of that generation throw ProcessEnded at their next step.
  void endGeneration(int generation);
  bool anyRunning(int generation) const;

  // The actor whose turn it is, by the order it was spawned in; also for a step taken on its behalf
  // on another thread (the library's).
  std::size_t runningActor();

  Millis now() const { return now_; }
  void advance(Millis duration) { now_ += duration; }
  std::uint64_t turns() const { return turns_; }
  bool chance(double probability);
  Millis between(Millis lowest, Millis highest);
  // Where an actor's body ended in an exception other than ProcessEnded.
  const std::vector<std::string>& failures() const { return failures_; }

 private:
  struct Actor {
    std::size_t number = 0;
    std::string name;
    int generation;
    std::function<void()> body;
    std::thread thread;
    Millis deadline = 0;
    std::function<bool()> ready;
    std::condition_variable turn;  // its turn has come
    bool ended = false;
    bool done = false;
  };

  void enter(Actor& actor);
  bool runnable(const Actor& actor) const;

  std::mt19937_64 random_;
  Millis now_ = 0;
  std::uint64_t turns_ = 0;
  std::mutex lock_;
  std::condition_variable turnEnded_;
  Actor* running_ = nullptr;
  std::vector<std::unique_ptr<Actor>> actors_;
  std::vector<std::string> failures_;
};

}  // namespace sim
