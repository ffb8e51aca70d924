/*
 * Writes the log line for a step refused by any Lifecycle.
 */
#include "platform/Lifecycle.h"

#include "platform/Log.h"

void logRefusedLifecycleStep(const std::string& owner, const char* from, const char* to) {
  HXLogError("[{}] refused lifecycle step {} -> {}", owner, from, to);
}
