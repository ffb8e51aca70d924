// The way frame memory goes back to its owner: a FrameBuffer pool, or a capture card
// device for card-owned frames. Implementations are callable from any thread.
#pragma once

class HXMemControllerProtocol {
 public:
  virtual ~HXMemControllerProtocol() = default;
  // `data` is the address that was handed out; `releaseRef` an owner-specific
  // reference (null for pool memory).
  virtual void releaseFrameBuffer(void* data, void* releaseRef) = 0;
};
