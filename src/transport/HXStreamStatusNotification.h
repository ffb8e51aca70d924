// The stream status that the backlog monitor publishes with "StreamerBacklogNotification":
// the encoders' bitrate scale factor and the streamer's backlog. A value; any thread.
#pragma once

struct HXStreamStatusNotification {
  float bitRateScaler = 1.0f;
  float streamingBacklogSeconds = 0.0f;
};
