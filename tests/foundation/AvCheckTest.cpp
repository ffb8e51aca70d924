// The logging form of the FFmpeg checking helper, for callers that handle a failure on
// the spot: the line names the call with FFmpeg's text and code; a success logs nothing.
#include "foundation/AvCheck.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/error.h>
}

#include "support/LogCapture.h"

namespace {

TEST(AvCheckLogged, FailuresAreLoggedWithTheCallTextAndCode) {
  struct Case {
    int ret;
    const char* call;
    std::vector<std::string> lines;  // empty: a success
  };
  const Case cases[] = {
      {0, "avcodec_send_frame", {}},
      {7, "av_read_frame", {}},
      {AVERROR(EINVAL), "avcodec_open2", {"avcodec_open2: Invalid argument (-22)"}},
      {AVERROR_EOF, "avcodec_receive_packet", {"avcodec_receive_packet: End of file (-541478725)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    LogCapture log;
    EXPECT_EQ(checkAvLogged(c.ret, c.call), c.lines.empty());
    EXPECT_EQ(log.messages(), c.lines);
  }
}

}  // namespace
