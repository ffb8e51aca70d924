// One lifecycle (an output, the recorder, a device's connection) held as a single atomic
// state. Every step goes through moveTo or moveFrom, which check it against the
// lifecycle's table of legal steps and refuse, with a log line, an illegal one. Any thread.
//
// The state type supplies, found by argument-dependent lookup next to the enum:
//   constexpr bool isLegalStep(State from, State to);
//   const char* stateName(State state);
#pragma once

#include <atomic>
#include <string>
#include <utility>

// The refusal's log line: "[<owner>] refused lifecycle step <from> -> <to>".
void logRefusedLifecycleStep(const std::string& owner, const char* from, const char* to);

template <typename State>
class Lifecycle {
 public:
  // `owner` names the instance in the refusal's log line.
  Lifecycle(std::string owner, State initial) : owner_(std::move(owner)), state_(initial) {}
  Lifecycle(const Lifecycle&) = delete;
  Lifecycle& operator=(const Lifecycle&) = delete;

  State state() const { return state_.load(); }
  bool is(State state) const { return state_.load() == state; }

  // Steps from the current state to `to`; false (logged, state kept) when that step is
  // illegal from the state found.
  bool moveTo(State to) {
    State from = state_.load();
    do {
      if (!isLegalStep(from, to)) {
        refuse(from, to);
        return false;
      }
    } while (!state_.compare_exchange_weak(from, to));
    return true;
  }

  // Steps to `to` only when the state is `from`; false when it is not (another thread
  // moved first: not an error) or when the step is illegal (logged).
  bool moveFrom(State from, State to) {
    if (!isLegalStep(from, to)) {
      refuse(from, to);
      return false;
    }
    return state_.compare_exchange_strong(from, to);
  }

 private:
  void refuse(State from, State to) const { logRefusedLifecycleStep(owner_, stateName(from), stateName(to)); }

  const std::string owner_;
  std::atomic<State> state_;
};
