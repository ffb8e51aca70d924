// An encoder failure as a value: a domain naming the layer, a code and a description.
// Crosses threads by copy.
#pragma once

#include <cstdint>
#include <string>

struct EncoderError {
  std::string domain;
  int32_t code = 0;
  std::string description;
};
