// The calling thread's stack as text, for error lines that must say where they came
// from. Any thread.
#pragma once

#include <string>

class CallStack {
 public:
  CallStack() = delete;

  // One frame a line, innermost first, leaving out this function's own frame.
  static std::string symbols();
};
