// The result of joining clips: the clips one after another on one timeline (the
// composition) and how its pictures are rendered (the video composition: render size,
// frame duration and each clip's scale onto the render size). A plain value, safe to
// copy between threads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/MediaTime.h"

class HXAssetComp {
 public:
  // One clip on the timeline.
  struct Segment {
    std::string path;
    MediaTime insertAt;  // where it starts on the timeline
    MediaTime duration;
    int32_t naturalWidth = 0;
    int32_t naturalHeight = 0;
    bool hasAudio = false;
    // Render size over natural size: every clip is stretched to fill the render size.
    double scaleX = 1.0;
    double scaleY = 1.0;
  };
  struct VideoComposition {
    int32_t renderWidth = 1280;
    int32_t renderHeight = 720;
    MediaTime frameDuration = MediaTime::make(1, 30);
  };

  HXAssetComp(std::vector<Segment> comp, VideoComposition videoComp)
      : comp_(std::move(comp)), videoComp_(videoComp) {}

  const std::vector<Segment>& comp() const { return comp_; }
  const VideoComposition& videoComp() const { return videoComp_; }
  // The end of the last clip.
  MediaTime duration() const;
  // Whether any clip has audio (then the joined media has an audio track, silent where a
  // clip has none).
  bool hasAudio() const;

 private:
  std::vector<Segment> comp_;
  VideoComposition videoComp_;
};
