/*
 * Turns negative FFmpeg return codes into AvError exceptions or log lines whose text reads
 * "<call>: <FFmpeg text> (<code>)".
 */
#include "foundation/AvCheck.h"

#include <fmt/core.h>

#include "platform/Log.h"

extern "C" {
#include <libavutil/error.h>
}

namespace {
std::string describe(int code, const std::string& call) {
  return fmt::format("{}: {} ({})", call, avErrorText(code), code);
}
}  // namespace

AvError::AvError(int code, std::string call)
    : std::runtime_error(describe(code, call)), code_(code), call_(std::move(call)) {}

std::string avErrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  // av_strerror fails for codes it has no text for, and the message then reads "Unknown error
  // <code>".
  if (av_strerror(code, text, sizeof text) < 0)
    return fmt::format("Unknown error {}", code);
  return text;
}

int checkAv(int ret, const char* call) {
  if (ret < 0) [[unlikely]]
    throw AvError(ret, call);
  return ret;
}

bool checkAvLogged(int ret, const char* call) {
  if (ret >= 0) [[likely]]
    return true;
  // An AvError is built here only to reuse its message.
  HXLogError("{}", AvError(ret, call).what());
  return false;
}
