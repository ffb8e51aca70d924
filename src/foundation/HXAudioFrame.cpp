/*
 * Gives each frame its own empty audio description. On destruction it passes the buffer list and
 * the disposable flag to freeAudioBufferList.
 */
#include "foundation/HXAudioFrame.h"

#include "platform/Log.h"

HXAudioFrame::HXAudioFrame() : audioDescription_(std::make_shared<HXAudioDescription>()) {}

HXAudioFrame::~HXAudioFrame() { freeAudioBufferList(bufferList, audioDisposable_); }

void HXAudioFrame::printInfo() const {
  HXLogInfo("pts = {} duration = {} timescale = {}", sampleTime_, sampleDuration_,
            sampleTimeScale_);
}
