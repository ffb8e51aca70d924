/*
 * Maps the streaming status and its context to the enable and on/off changes of the test and
 * go-live buttons. Status codes with the same outcome share a case.
 */
#include "app/HXStreamButtonTable.h"

HXStreamButtonTable::Row HXStreamButtonTable::rowFor(const Inputs& in) {
  using E = Enable;
  using S = State;
  switch (in.status) {
    case 0:
    case 1:
    case 10:
      return {{E::Disabled, S::Off}, {E::Disabled, S::Off}};
    case 2:
    case 3:
    case 11: {
      if (in.recorderState != 0 || in.updatingBroadcast)
        return {{E::Disabled, S::Off}, {E::Disabled, S::Off}, true};
      // Without a broadcast the mode counts as 0: test is disabled and go-live is enabled. Mode 2
      // enables only test; mode 1 enables both.
      const int32_t mode = in.hasBroadcast ? in.testMode : 0;
      const bool test = mode == 1 || mode == 2;
      const bool stream = mode != 2;
      return {{test ? E::Enabled : E::Disabled, S::Off}, {stream ? E::Enabled : E::Disabled, S::Off}};
    }
    case 4:
    case 6:
    case 7:
      return {{E::Disabled, S::Unchanged}, {E::Disabled, S::Unchanged}};
    case 5: {
      // The own cloud platform holds the go-live button until its broadcast is testing.
      const bool held = in.serviceType == 2 && in.cloudDetailsStatus && !in.cloudDetailsStatus->empty() &&
                        *in.cloudDetailsStatus != "testing";
      return {{E::EnabledAfterDelay, S::On}, {held ? E::Unchanged : E::EnabledAfterDelay, S::Off}};
    }
    case 8:
    case 9:
      return {{E::Unchanged, S::Off}, {E::EnabledAfterDelay, S::On}};
    default:
      // An unknown status gives a Row of Unchanged buttons.
      return {};
  }
}
