// The preview thumbnail uploader of the own cloud destination, as the recorder starts it
// for a go-live: a new preview set and its index. Any thread.
#pragma once

#include <cstdint>

class ThumbnailUploaderProtocol {
 public:
  virtual ~ThumbnailUploaderProtocol() = default;
  // Starts a new preview set at go-live time `goLiveTime` with `offset`, and uploads its index.
  virtual void uploadPreviewSetJson(int32_t goLiveTime, int32_t offset) = 0;
};
