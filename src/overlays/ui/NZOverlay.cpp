/*
 * Builds and drives the off-screen web pages of one overlay. The constructor derives the file
 * names, reads the saved placement, and creates the bridge, the on-air WebPageHost and an optional
 * preview copy, all loading the same HTML file. Form notifications observed from construction on
 * become script calls that evaluateInBoth runs in both copies, which keeps the copies in step.
 * layOut sizes the on-air page from the placement and the output size. getSnapShot turns that
 * page's captured image into an NZImage at the placement's render origin. clearOverlayDate_ tracks
 * the exit: the inactive event stamps it, and a snapshot taken more than kExitTimeout later, while
 * the page is still active, asks the tab to remove the overlay.
 */
#include "overlays/ui/NZOverlay.h"

#include <QImage>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "mixer/CompositeImage.h"
#include "mixer/NZImage.h"
#include "overlays/OverlayPageScript.h"
#include "overlays/ui/HXOverlayPreview.h"
#include "overlays/ui/HXOverlayViewController.h"
#include "overlays/ui/NZOverlayFormProtocol.h"
#include "overlays/ui/NZOverlayTabContentView.h"
#include "overlays/ui/NZOverlayBridge.h"
#include "overlays/ui/NZOverlayPreviewTabProtocol.h"
#include "overlays/ui/WebPageHost.h"
#include "platform/Image.h"
#include "platform/Log.h"
#include "platform/PixelBuffer.h"

namespace {

// An empty name counts as no name, so both give "overlay", and the page file becomes
// "overlay.html".
std::string baseName(const std::optional<std::string>& fileName) {
  return fileName && !fileName->empty() ? *fileName : std::string("overlay");
}

// Rounds each side to whole pixels and clamps it to at least 1, so a zero or negative frame still
// gives a usable page size; e.g. 1919.6 x 0.3 gives 1920 x 1.
QSize pageSize(const Rect2D& frame) {
  return QSize(std::max(1, static_cast<int>(std::lround(frame.size.width))),
               std::max(1, static_cast<int>(std::lround(frame.size.height))));
}

}  // namespace

std::string NZOverlay::overlayFileFor(const std::optional<std::string>& fileName) {
  return baseName(fileName) + ".html";
}

// Unlike the page file, the fallback here is "position.json", not "overlay.json"; a name such as
// "lower" gives "lower.json".
std::string NZOverlay::positionFileFor(const std::optional<std::string>& fileName) {
  return fileName && !fileName->empty() ? *fileName + ".json" : std::string("position.json");
}

NZOverlay::NZOverlay(NZOverlayPreviewTabProtocol* tab, std::string userFilePath, std::optional<std::string> fileName,
                     Size2D outputSize, Environment environment, QObject* parent)
    : QObject(parent),
      tab_(tab),
      env_(std::move(environment)),
      userFilePath_(std::move(userFilePath)),
      overlayFile_(overlayFileFor(fileName)),
      positionFile_(positionFileFor(fileName)),
      outputSize_(outputSize),
      overlayPosition_(env_.renderedVideoSize) {
  // The clock must be set before the observers are registered, because an observed custom event
  // can reach triggerJavascriptEventNamed, which reads it.
  if (!env_.clock) {
    env_.clock = Clock::system();
  }
  // Observers are registered even without a container path; their handlers then find no web views,
  // and evaluateInBoth skips the missing ones.
  observeForms();
  if (userFilePath_.empty()) {
    HXLogInfo("Error: Tried to initialize overlay view without container path");
    return;
  }
  // Replaces the default placement built in the initializer list with the one read from the
  // position file inside the container.
  overlayPosition_ = NZOverlayPosition::initWithPositionJsonPath(std::filesystem::path(userFilePath_) / positionFile_,
                                                                 env_.renderedVideoSize);
  // The bridge is a Qt child of this overlay, so it is deleted with it; both copies share it, so
  // their page calls reach the same overlay.
  bridge_ = new NZOverlayBridge(this);
  // Created at 1 x 1 because layOut needs the view to exist before it can size it; the page is
  // sized before it loads.
  fullWebView_ = std::make_unique<WebPageHost>(QString::fromStdString(userFilePath_), QSize(1, 1), bridge_);
  layOut();
  fullWebView_->load(QString::fromStdString(overlayFile_));
  if (env_.previewCopy) {
    // The preview copy is sized to the canvas frame, not to the output, and layOut does not touch
    // it.
    previewWebView_ =
        std::make_unique<WebPageHost>(QString::fromStdString(userFilePath_), pageSize(overlayPosition_.frame()), bridge_);
    previewWebView_->load(QString::fromStdString(overlayFile_));
  }
}

NZOverlay::~NZOverlay() = default;

namespace {

// The text under `key`; missing or null reads as empty.
std::string textOf(const nlohmann::json& info, const char* key) {
  // Non-string values such as numbers or objects also read as empty.
  const auto it = info.find(key);
  return it != info.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// A form whose id is 0 posts nothing of its own, so nothing matches it. The "form" value must be
// an unsigned JSON number equal to the id, so the string "7" does not match id 7.
bool NZOverlay::fromOwnForm(const Notification& n) const {
  if (form_ == nullptr || form_->formId() == 0) {
    return false;
  }
  const auto& info = n.userInfo();
  const auto form = info.find("form");
  return form != info.end() && form->is_number_unsigned() && form->get<uint64_t>() == form_->formId();
}

void NZOverlay::evaluateInBoth(const std::string& script, bool previewFirst) {
  const QString call = QString::fromStdString(script);
  WebPageHost* first = previewFirst ? previewWebView_.get() : fullWebView_.get();
  WebPageHost* second = previewFirst ? fullWebView_.get() : previewWebView_.get();
  // Either copy may be absent; a missing one is skipped and the other still runs the script.
  if (first) first->evaluate(call);
  if (second) second->evaluate(call);
}

void NZOverlay::observeForms() {
  // Notifications come from the injected center when one is given, otherwise from the default
  // center.
  NotificationCenter& center =
      env_.notificationCenter != nullptr ? *env_.notificationCenter : NotificationCenter::defaultCenter();
  const auto observe = [&](const char* name, std::function<void(const Notification&)> handler) {
    // Each registration is kept in observers_ for the life of the overlay.
    observers_.emplace_back(center, center.addObserver(name, nullptr, std::move(handler)));
  };
  observe("NZONotificationWebViewSourceDataUpdated", [this](const Notification& n) {
    const bool own = fromOwnForm(n);
    // Own-form data goes through as a local update. Another form's data goes through only when the
    // post carries "global": true, and then as a global update (isGlobalUpdate is !own).
    if (own || n.userInfo().value("global", false)) {
      updateWithFormData(textOf(n.userInfo(), "formData"), !own);
    }
  });
  observe("NZONotificationWebViewCustomEventTriggered", [this](const Notification& n) {
    const auto& info = n.userInfo();
    const auto name = info.find("eventName");
    // An event without a string name is dropped. A data value that is not a string is passed as no
    // data rather than as empty text.
    if (name == info.end() || !name->is_string()) return;
    const auto data = info.find("data");
    const bool hasData = data != info.end() && data->is_string();
    const std::string text = hasData ? data->get<std::string>() : std::string();
    triggerJavascriptEventNamed(name->get<std::string>(), hasData ? std::optional<std::string_view>(text) : std::nullopt);
  });
  // File changes are not filtered by form: every overlay's pages get fileChanged().
  observe("NZONotificationWebViewFileChanged", [this](const Notification&) { evaluateInBoth("fileChanged()", false); });
  observe("sendLocalData", [this](const Notification& n) {
    if (!fromOwnForm(n)) return;
    // Local data is taken only from this overlay's own form, and the preview copy runs the call
    // before the on-air copy.
    if (const auto call = OverlayPageScript::dataCall("updateLocalData", textOf(n.userInfo(), "data"))) {
      evaluateInBoth(*call, true);
    } else {
      HXLogError("[NZOverlay '{}'] local data is not JSON; not passed to the page", overlayName_);
    }
  });
  observe("sendGlobalData", [this](const Notification& n) {
    // Global data is not filtered by form, so every overlay passes on every form's global data.
    if (const auto call = OverlayPageScript::dataCall("updateGlobalData", textOf(n.userInfo(), "data"))) {
      evaluateInBoth(*call, true);
    } else {
      HXLogError("[NZOverlay '{}'] global data is not JSON; not passed to the page", overlayName_);
    }
  });
  observe("updateOverlayPosition", [this](const Notification& n) {
    // Placement updates need the on-air view. The position JSON is read against the rendered video
    // size and applied through setOverlayFrame, which also re-lays out the page and moves the
    // operator's frame.
    if (!fromOwnForm(n) || !fullWebView_) return;
    const auto placement = NZOverlayPosition::initWithPositionJson(textOf(n.userInfo(), "position"),
                                                                   env_.renderedVideoSize);
    setOverlayFrame(placement.frame());
  });
}

void NZOverlay::layOut() {
  if (!fullWebView_) {
    return;
  }
  // With a known output size, the page is sized to its frame as placed on the output and zoomed by
  // the vertical scale, so content laid out in canvas units fills that frame; e.g. a vertical
  // scale of 0.5 gives zoom 0.5.
  if (outputSize_.width > 0 && outputSize_.height > 0) {
    // The page lays itself out in canvas units and is drawn scaled to the output.
    fullWebView_->resize(pageSize(overlayPosition_.frameWithParentSize(outputSize_)));
    fullWebView_->setZoomFactor(overlayPosition_.scaleSizeForParentSize(outputSize_).height);
  } else {
    // Without an output size, the canvas frame is used as it is, at zoom 1.
    fullWebView_->resize(pageSize(overlayPosition_.frame()));
    fullWebView_->setZoomFactor(1.0);
  }
}

void NZOverlay::outputSizeDidChange(Size2D outputSize) {
  HXLogInfo("output size is: w:[{:f}] h:[{:f}]", outputSize.width, outputSize.height);
  outputSize_ = outputSize;
  layOut();
  // Recomputes the render frame that getSnapShot places the image at, after the layout has
  // changed.
  overlayPosition_.updateRenderFrame();
  if (previewWebView_) previewWebView_->resize(pageSize(overlayPosition_.frame()));
}

std::shared_ptr<NZImage> NZOverlay::getSnapShot() {
  // Exit rule: after onOverlayInactive, a snapshot taken more than 3 s later while still active
  // clears the stamp and asks the tab to remove the overlay. E.g. with a stamp at t=10 s, a
  // snapshot at 13.5 s removes it and one at 12.9 s does not. The stamp is reset first, so removal
  // is requested only once.
  if (isActive_ && clearOverlayDate_ && env_.clock->now() - *clearOverlayDate_ > kExitTimeout) {
    clearOverlayDate_.reset();
    if (tab_ != nullptr) {
      tab_->removeOverlay(this);
    }
  }
  if (!fullWebView_) {
    return nullptr;
  }
  auto held = std::make_shared<QImage>(fullWebView_->snapshot(snapshotScale_));
  // A null capture, for example before anything has rendered, gives no snapshot.
  if (held->isNull()) {
    return nullptr;
  }
  // Premultiplied ARGB32 is premultiplied BGRA in memory; the buffer keeps the image alive.
  auto pixels = PixelBuffer::createWithBytes(held->width(), held->height(), kPixelFormatBGRA, held->bits(),
                                             static_cast<int32_t>(held->bytesPerLine()), [held](void*) {});
  // If the pixels cannot be wrapped, there is no snapshot.
  if (!pixels) {
    return nullptr;
  }
  const Rect2D& renderFrame = overlayPosition_.renderFrame();
  auto image = std::make_shared<Image>();
  image->pixels = std::move(pixels);
  // The origin comes from the render frame but the size comes from the captured pixels, so a
  // capture at snapshotScale_ keeps its pixel size here.
  image->extent = Rect2D{renderFrame.origin, {double(held->width()), double(held->height())}};
  auto snapshot = std::make_shared<NZImage>(CompositeImage::withImage(image));
  snapshot->setFrameWidth(held->width());
  snapshot->setFrameHeight(held->height());
  return snapshot;
}

void NZOverlay::triggerJavascriptEventNamed(std::string_view name, std::optional<std::string_view> userData) {
  // Only these two event names touch the exit stamp: inactive starts the timeout and active
  // cancels it. Every event name, these included, is still forwarded to both pages.
  if (name == "onOverlayInactive") {
    clearOverlayDate_ = env_.clock->now();
  } else if (name == "onOverlayActive") {
    clearOverlayDate_.reset();
  }
  evaluateInBoth(OverlayPageScript::eventCall(name, userData), false);
}

void NZOverlay::updateWithFormData(std::string_view formDataJson, bool isGlobalUpdate) {
  const auto call = OverlayPageScript::formDataCall(formDataJson, isGlobalUpdate);
  if (!call) {
    HXLogError("[NZOverlay '{}'] form data is not JSON; not passed to the page", overlayName_);
    return;
  }
  evaluateInBoth(*call, false);
}

void NZOverlay::clearOverlay() { triggerJavascriptEventNamed("onOverlayInactive", std::nullopt); }

// Marks the overlay as closing. An overlay on air first plays its exit, and its removal then comes
// from the page's completion report or from the exit timeout. An overlay off air is removed at
// once.
void NZOverlay::closeOverlay() {
  pendingDeletion_ = true;
  if (isActive_) {
    clearOverlay();
  } else if (tab_ != nullptr) {
    tab_->removeOverlay(this);
  }
}

HXOverlayPreview* NZOverlay::previewFrame() const { return previewFrame_.data(); }

void NZOverlay::setPreviewFrame(HXOverlayPreview* frame) { previewFrame_ = frame; }

void NZOverlay::setIsSelected(bool selected) {
  // Focus moves only when the overlay changes to selected, so repeated selects do not refocus the
  // form; the preview buttons are refreshed on every call.
  const bool changed = selected != isSelected_;
  isSelected_ = selected;
  // A page selected on the preview brings its form to the front.
  if (changed && selected && overlayController_ != nullptr) {
    // Only a form that is also a tab content view can be focused.
    if (auto* formTab = dynamic_cast<NZOverlayTabContentView*>(form_)) overlayController_->focusFormTab(formTab);
  }
  if (previewFrame_) previewFrame_->configureButtons();
}

void NZOverlay::setIsPermanent(bool permanent) {
  // An unchanged value skips the save, so the position file is written only on a change.
  if (permanent == overlayPosition_.isPermanent()) return;
  overlayPosition_.setIsPermanent(permanent);
  savePosition();
}

void NZOverlay::setOverlayFrame(const Rect2D& frame) {
  // Nothing is saved here; saving happens only through savePosition.
  overlayPosition_.setFrame(frame);
  layOut();
  if (previewFrame_) previewFrame_->updatePreviewFrame(frame);
}

void NZOverlay::savePosition() { overlayPosition_.savePositionJson(); }

void NZOverlay::documentReady() {
  // Each loaded copy reports once; the signal fires when the count reaches exactly 2, and later
  // reports do not fire it again.
  if (++documentReadyCount_ == 2) {
    emit documentsReady();
  }
}

// Reached from the page's completion report, either directly or through the "onOverlayCompleted"
// log message.
void NZOverlay::overlayCompleted() {
  HXLogInfo("{}: {}", "overlayCompleted", overlayName_);
  if (tab_ != nullptr) {
    tab_->removeOverlay(this);
  }
}
