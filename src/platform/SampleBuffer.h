// One captured media sample as a device hands it over: timing entries and, for
// video, the picture. Not shared: the capturing thread fills it and passes it on.
#pragma once

#include <memory>
#include <vector>

#include "platform/MediaTime.h"
#include "platform/PixelBuffer.h"

struct SampleTimingInfo {
  MediaTime duration;
  MediaTime presentationTimeStamp;
  MediaTime decodeTimeStamp;
};

struct SampleBuffer {
  std::vector<SampleTimingInfo> timing;
  std::shared_ptr<PixelBuffer> imageBuffer;  // null for samples without a picture
};
