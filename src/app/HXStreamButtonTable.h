// Which of the main window's two stream buttons (test and go-live) is enabled and on for
// each streaming status. A pure decision: the window applies the row it answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

class HXStreamButtonTable {
 public:
  // How one property of a button changes; Unchanged leaves it alone.
  enum class Enable { Unchanged, Disabled, Enabled, EnabledAfterDelay };
  enum class State { Unchanged, Off, On };
  struct Button {
    Enable enable = Enable::Unchanged;
    State state = State::Unchanged;
    bool operator==(const Button&) const = default;
  };
  struct Row {
    Button test;
    Button stream;
    // Status 2, 3 or 11 with a running recorder or a broadcast being updated.
    bool disabledWhileBusy = false;
    bool operator==(const Row&) const = default;
  };
  struct Inputs {
    int32_t status = 0;
    int32_t recorderState = 0;      // 0 stopped
    bool updatingBroadcast = false;
    bool hasBroadcast = false;
    int32_t testMode = 0;           // the selected broadcast's: 0 none, 1 offered, 2 required
    int32_t serviceType = 0;        // 2: the own cloud platform
    // The own cloud broadcast's details status ("testing", ...), when there is one.
    std::optional<std::string> cloudDetailsStatus;
  };

  // The enabling delay of the buttons, in seconds.
  static constexpr double kEnableDelaySec = 1.0;

  static Row rowFor(const Inputs& in);
};
