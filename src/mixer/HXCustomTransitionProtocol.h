// A custom transition played from an overlay package over the program: what the switcher
// (HXTransitionControl) needs of it. The overlays subsystem implements it and registers
// one per custom button with the switcher. Any thread.
#pragma once

#include <memory>
#include <string>

#include "mixer/CompositeImage.h"
#include "platform/Geometry.h"

class HXPropertyObservers;

class HXCustomTransitionProtocol {
 public:
  virtual ~HXCustomTransitionProtocol() = default;

  // The opened package instance it plays; null clears it. Setting tears down the previous
  // instance and sets up the new one (frames, name, short name, cut point).
  virtual void setInstance(std::shared_ptr<void> instance) = 0;
  virtual bool hasInstance() const = 0;
  // Observable: "isConfigured", "inProgress", "abbreviatedName".
  virtual bool isConfigured() const = 0;
  virtual bool inProgress() const = 0;
  virtual void setInProgress(bool inProgress) = 0;
  // Short button title; empty when there is none.
  virtual std::string abbreviatedName() const = 0;
  // The frame for the time since it started, at `size`. It posts "CutToTargetCamera"
  // once at its cut frame; after its last frame it answers null and clears inProgress.
  virtual CompositeImagePtr getNextImageWithSize(Size2D size) = 0;
  virtual HXPropertyObservers& propertyObservers() = 0;
};
