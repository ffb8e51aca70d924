// Makes stream destinations safe for logs: an RTMP-style URL keeps its scheme, host,
// port and application but loses user info, stream key and query. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

class StreamUrlMasker {
 public:
  StreamUrlMasker() = delete;

  // "rtmp://user:pw@host:1935/live/key?token=x" -> "rtmp://****@host:1935/live/****?****",
  // read by the parser that connects. A text without a scheme (a file path) is answered
  // unchanged; one that does not parse is hidden whole.
  static std::string maskedUrl(std::string_view url);
};
