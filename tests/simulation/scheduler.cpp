/*
 * Passes a single turn back and forth between the thread in run and the actors' threads. running_
 * says who holds it: run sets it to the picked actor and sleeps until it is null again, and the
 * actor clears it in waitUntil or when its body ends in enter. Each actor sleeps on its own
 * condition variable, so a hand-over wakes just the picked one.
 */
#include "scheduler.hpp"

#include <exception>
#include <limits>

namespace sim {

Scheduler::Scheduler(std::uint64_t seed) : random_(seed) {}

// A join returns only once that actor is done, so run must have brought the actors to their end
// first.
Scheduler::~Scheduler() {
  for (auto& actor : actors_)
    if (actor->thread.joinable()) actor->thread.join();
}

void Scheduler::spawn(std::string name, int generation, std::function<void()> body) {
  auto actor = std::make_unique<Actor>();
  actor->name = std::move(name);
  actor->generation = generation;
  actor->body = std::move(body);
  actor->deadline = now_;
  // The reference outlives growth of actors_, because the vector moves only the owning pointers.
  Actor& added = *actor;
  {
    std::lock_guard hold(lock_);
    actor->number = actors_.size();
    actors_.push_back(std::move(actor));
  }
  added.thread = std::thread([this, &added] { enter(added); });
}

void Scheduler::enter(Actor& actor) {
  {
    std::unique_lock hold(lock_);
    actor.turn.wait(hold, [&] { return running_ == &actor; });
  }
  try {
    // An actor ended before its first turn skips its body but still takes the turn, so that it
    // becomes done.
    if (!actor.ended) actor.body();
  } catch (const ProcessEnded&) {
  } catch (const std::exception& failure) {
    failures_.push_back(actor.name + ": " + failure.what());
  } catch (...) {
    failures_.push_back(actor.name + ": an exception of another kind");
  }
  // Whatever the closure captured is destroyed while this actor still holds the turn, not
  // alongside another actor.
  actor.body = nullptr;
  std::lock_guard hold(lock_);
  actor.done = true;
  running_ = nullptr;
  turnEnded_.notify_one();
}

bool Scheduler::runnable(const Actor& actor) const {
  // An ended actor is runnable whatever its deadline, so it can unwind at once. ready is called
  // with lock_ held and must not call methods that lock it.
  return !actor.done && (actor.ended || actor.deadline <= now_ || (actor.ready && actor.ready()));
}

bool Scheduler::run(const std::function<void()>& betweenTurns, std::uint64_t maxTurns) {
  for (;;) {
    // lock_ is not held here, so the callback may call spawn or endGeneration.
    betweenTurns();
    std::unique_lock hold(lock_);
    std::vector<Actor*> candidates;
    Millis nextDeadline = std::numeric_limits<Millis>::max();
    bool anyLeft = false;
    for (auto& actor : actors_) {
      if (actor->done) continue;
      anyLeft = true;
      if (runnable(*actor))
        candidates.push_back(actor.get());
      else
        nextDeadline = std::min(nextDeadline, actor->deadline);
    }
    if (!anyLeft) return true;
    if (++turns_ > maxTurns) {
      // With every actor ended, the nested run lets each unwind and finish, so the destructor can
      // join. It takes lock_ itself, hence the unlock, and needs a new limit because turns_ keeps
      // counting.
      for (auto& actor : actors_) actor->ended = true;
      hold.unlock();
      maxTurns = std::numeric_limits<std::uint64_t>::max();
      run([] {}, maxTurns);
      return false;
    }
    if (candidates.empty()) {
      // Nobody can run, so time jumps to the earliest deadline: at 100 with deadlines 120 and 300,
      // now_ becomes 120.
      now_ = nextDeadline;
      continue;
    }
    Actor* picked = candidates[std::uniform_int_distribution<std::size_t>(0, candidates.size() - 1)(random_)];
    now_ += std::uniform_int_distribution<Millis>(0, 3)(random_);
    running_ = picked;
    picked->turn.notify_one();
    turnEnded_.wait(hold, [&] { return running_ == nullptr; });
  }
}

void Scheduler::step() { waitUntil(now_); }

void Scheduler::waitUntil(Millis deadline, std::function<bool()> ready) {
  Actor* self = nullptr;
  {
    std::unique_lock hold(lock_);
    // The caller is identified by the turn, not by its thread, so another thread can wait on the
    // running actor's behalf.
    self = running_;
    // An actor unwinding after its process ended runs on to its end without waiting again.
    if (self->ended && std::uncaught_exceptions() > 0) return;
    self->deadline = deadline;
    self->ready = std::move(ready);
    running_ = nullptr;
    turnEnded_.notify_one();
    self->turn.wait(hold, [&] { return running_ == self; });
    self->ready = nullptr;
  }
  if (self->ended) throw ProcessEnded{};
}

std::size_t Scheduler::runningActor() {
  std::lock_guard hold(lock_);
  return running_->number;
}

void Scheduler::endGeneration(int generation) {
  std::lock_guard hold(lock_);
  for (auto& actor : actors_)
    if (actor->generation == generation) actor->ended = true;
}

bool Scheduler::anyRunning(int generation) const {
  for (const auto& actor : actors_)
    if (actor->generation == generation && !actor->done) return true;
  return false;
}

bool Scheduler::chance(double probability) { return std::bernoulli_distribution(probability)(random_); }

Millis Scheduler::between(Millis lowest, Millis highest) {
  return std::uniform_int_distribution<Millis>(lowest, highest)(random_);
}

}  // namespace sim
