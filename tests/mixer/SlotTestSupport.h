// Shared set-up of the slot tests: a master clock the test steps (60000 units a
// second), a private notification centre, and frames and audio blocks stamped at will.
#pragma once

#include <memory>

#include "foundation/HXAVClockReference.h"
#include "foundation/HXManualClockSource.h"
#include "foundation/HXVideoFrame.h"
#include "foundation/SampleData.h"
#include "platform/MediaTime.h"
#include "platform/NotificationCenter.h"

struct SlotClock {
  std::shared_ptr<HXManualClockSource> source = std::make_shared<HXManualClockSource>(60000, 6000000);
  std::shared_ptr<HXAVClockReference> clock = HXAVClockReference::initOnce(source);
  int64_t now() const { return source->value(); }
};

inline std::shared_ptr<HXVideoFrame> makeFrame(int64_t stamp60k) {
  auto f = std::make_shared<HXVideoFrame>();
  static uint8_t pixels[16];
  f->data = pixels;
  f->setWidth(2);
  f->setHeight(2);
  f->setBytesPerRow(8);
  f->setLength(16);
  f->setCvPixelFormat(0x42475241);  // BGRA
  f->setFrameTimeStamp(MediaTime::make(stamp60k, 60000));
  return f;
}

inline std::shared_ptr<SampleData> makeBlock(int64_t stamp48k) {
  auto s = std::make_shared<SampleData>();
  s->setFrameTimeStamp(MediaTime::make(stamp48k, 48000));
  return s;
}
