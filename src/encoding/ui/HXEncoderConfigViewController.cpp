/*
 * A Qt view that lets the user pick one of a streaming service's encoder presets and grades it
 * against the bandwidth from the last passed stream test. Every selection, whether from the combo
 * box, from construction or from a change to the service's list, goes through reloadPresets to
 * setSelectedEncoderConfig. That method redraws the combo box, tells the delegate and the details
 * view, records the choice as last selected and regrades the hint. Notifications and property
 * observers reach the view through withView, whose QPointer drops work once the view is destroyed.
 * The disclosure button shows or hides the details panel, resizing this view and the delegate's
 * window by kDetailsHeight.
 */
#include "encoding/ui/HXEncoderConfigViewController.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "encoding/HXEncoderConfigManager.h"
#include "encoding/HXServiceEncoderSettings.h"
#include "encoding/ui/HXEncoderConfigViewDelegate.h"
#include "encoding/ui/HXEncoderDetailsViewController.h"
#include "foundation/HXEncoderConfig.h"
#include "foundation/HXSettings.h"
#include "foundation/ui/HXAlertUtils.h"

namespace {

// Minor advice for every grade except Recommended and the unknown one.
constexpr const char* kTryChanging = "Try changing the quality until you get the 'Recommended' description.";

// Runs `work` with the view on the GUI thread: at once when called there, else queued
// (and dropped when the view has gone). Never touches the view off the GUI thread: a
// delivery may still be running there while the view is destroyed.
template <typename Work>
void withView(const QPointer<HXEncoderConfigViewController>& view, QThread* guiThread, bool queueAlways, Work work) {
  // queueAlways forces the queued path even on the GUI thread.
  if (!queueAlways && QThread::currentThread() == guiThread) {
    if (view) work(*view);
    return;
  }
  // The call is queued on the application object and runs on that object's thread. It captures the
  // QPointer, not the raw view, so a destroyed view is skipped.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [view, work] { if (view) work(*view); }, Qt::QueuedConnection);
}

}  // namespace

HXEncoderConfigViewController::HXEncoderConfigViewController(std::string serviceName, QWidget* parent)
    : HXEncoderConfigViewController(std::move(serviceName), Environment{}, parent) {}

// Each null Environment member falls back to the shared instance.
HXEncoderConfigViewController::HXEncoderConfigViewController(std::string serviceName, Environment environment,
                                                             QWidget* parent)
    : HXViewController("HXEncoderConfigViewController", parent),
      serviceName_(std::move(serviceName)),
      store_(environment.store ? *environment.store : HXEncoderConfigManager::sharedManager()),
      settings_(environment.settings ? *environment.settings : HXSettings::sharedManager()),
      SES_(store_.serviceSettingsForName(serviceName_)) {
  configView_ = new QWidget(this);
  presetPopUp_ = new QComboBox(configView_);
  hintLabel_ = new QLabel(configView_);
  moreInfoButton_ = new QPushButton("?", configView_);
  disclosureButton_ = new QPushButton("Details", configView_);
  disclosureButton_->setCheckable(true);
  auto* top = new QHBoxLayout(configView_);
  top->setContentsMargins(0, 0, 0, 0);
  top->addWidget(presetPopUp_, 1);
  top->addWidget(hintLabel_);
  top->addWidget(moreInfoButton_);
  top->addWidget(disclosureButton_);

  detailsView_ = new QWidget(this);
  // The panel's fixed height is the amount disclosureButtonPressed adds or removes.
  detailsView_->setFixedHeight(kDetailsHeight);
  detailsViewController_ = new HXEncoderDetailsViewController(store_, settings_, detailsView_);
  detailsViewController_->setDelegate(this);
  auto* details = new QVBoxLayout(detailsView_);
  details->setContentsMargins(0, 0, 0, 0);
  details->addWidget(detailsViewController_);
  detailsView_->setHidden(true);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(configView_);
  layout->addWidget(detailsView_);
  layout->addStretch();

  connect(presetPopUp_, &QComboBox::currentIndexChanged, this, [this](int index) {
    // updatingPopUp_ silences the signal while showPresets rebuilds the list, which would
    // otherwise re-enter reloadPresets; index -1 arrives when the list is cleared.
    if (updatingPopUp_ || index < 0) return;
    reloadPresets(static_cast<size_t>(index));
  });
  connect(moreInfoButton_, &QPushButton::clicked, this, &HXEncoderConfigViewController::moreInfoButtonPressed);
  connect(disclosureButton_, &QPushButton::clicked, this, &HXEncoderConfigViewController::disclosureButtonPressed);

  auto& center = environment.notificationCenter ? *environment.notificationCenter : NotificationCenter::defaultCenter();
  const QPointer<HXEncoderConfigViewController> self(this);
  QThread* const guiThread = thread();
  // The test notifications always queue the regrade, even when posted on the GUI thread.
  const auto handler = [self, guiThread](const Notification&) {
    withView(self, guiThread, true, [](HXEncoderConfigViewController& view) { view.setHint(); });
  };
  startedObserver_ = ScopedObserver(center, center.addObserver("StreamTestStarted", nullptr, handler));
  completeObserver_ = ScopedObserver(center, center.addObserver("StreamTestComplete", nullptr, handler));

  // Select the list's last selection (the first preset when it has none).
  size_t index = kBestPreset - 1;  // "not found"
  if (SES_) {
    const auto offered = SES_->encoderConfigs();
    const auto last = SES_->lastSelectedConfig();
    const auto it = std::find(offered.begin(), offered.end(), last);
    // Configs match by shared_ptr identity, so an equal but distinct object is not found.
    if (last && it != offered.end()) index = static_cast<size_t>(it - offered.begin());
    // When the service's list changes, the best config is selected. This runs at once on the GUI
    // thread and is queued from any other thread.
    listToken_ = SES_->addPropertyObserver("encoderConfigs", [self, guiThread] {
      withView(self, guiThread, false, [](HXEncoderConfigViewController& view) { view.reloadPresets(kBestPreset); });
    });
  }
  reloadPresets(index);
}

HXEncoderConfigViewController::~HXEncoderConfigViewController() {
  // Removes the observer so the service settings stop calling back once the view is gone.
  if (SES_ && listToken_) SES_->removePropertyObserver(listToken_);
}

size_t HXEncoderConfigViewController::presetCount() const { return SES_ ? SES_->encoderConfigs().size() : 0; }

// kBestPreset asks the service for its best config, and a valid index picks that preset. Any other
// index, including 0, picks the first; with no service or an empty list, the pick is null.
void HXEncoderConfigViewController::reloadPresets(size_t index) {
  std::shared_ptr<HXEncoderConfig> pick;
  if (SES_) {
    const auto offered = SES_->encoderConfigs();
    if (index == kBestPreset)
      pick = SES_->getBestConfig();
    else if (index != 0 && index < offered.size())
      pick = offered[index];
    else if (!offered.empty())
      pick = offered.front();
  }
  setSelectedEncoderConfig(std::move(pick));
}

// The combo box is rebuilt before the delegate and the details view hear of the change, and the
// hint is regraded last, for the new config.
void HXEncoderConfigViewController::setSelectedEncoderConfig(std::shared_ptr<HXEncoderConfig> config) {
  selectedEncoderConfig_ = std::move(config);
  showPresets();
  if (delegate_) delegate_->updateEncoderConfig(selectedEncoderConfig_);
  detailsViewController_->setEncoderConfig(selectedEncoderConfig_);
  if (SES_) SES_->setLastSelectedConfig(selectedEncoderConfig_);
  setHint();
}

void HXEncoderConfigViewController::showPresets() {
  updatingPopUp_ = true;
  presetPopUp_->clear();
  // Stays -1 (no selection shown) when the selected config is not among those offered, e.g. a best
  // config outside the list.
  int selected = -1;
  if (SES_) {
    const auto offered = SES_->encoderConfigs();
    for (size_t i = 0; i < offered.size(); ++i) {
      const auto& d = offered[i]->descript();
      // Shows the descript field when it is a string, else the config's name.
      presetPopUp_->addItem(QString::fromStdString(d.is_string() ? d.get<std::string>() : offered[i]->nameString()));
      if (offered[i] == selectedEncoderConfig_) selected = static_cast<int>(i);
    }
  }
  presetPopUp_->setCurrentIndex(selected);
  updatingPopUp_ = false;
}

void HXEncoderConfigViewController::setHint() {
  int grade = HXServiceEncoderSettings::kRangeNone;
  const nlohmann::json result = settings_.streamTestResult();
  // Only a passed test grades the config; a missing, failed or non-object result leaves
  // kRangeNone.
  if (result.is_object() && HXEncoderConfig::integerValue(result.value("didPass", nlohmann::json(false))) != 0) {
    const double bandwidth = HXEncoderConfig::doubleValue(result.value("bandwidth", nlohmann::json(0)));
    grade = HXServiceEncoderSettings::verifyRange(selectedEncoderConfig_.get(), static_cast<float>(bandwidth));
  }
  setRange(grade);
}

void HXEncoderConfigViewController::setRange(int grade) {
  // applyRange touches widgets, so it goes through withView: at once on the GUI thread, queued
  // from any other thread.
  withView(this, thread(), false, [grade](HXEncoderConfigViewController& view) { view.applyRange(grade); });
}

void HXEncoderConfigViewController::applyRange(int grade) {
  // Recommended and the default case replace this advice.
  descMinor_ = kTryChanging;
  const char* major;
  switch (grade) {
    case 0:
      hintString_ = "CRITICAL";
      hintColor_ = Qt::red;
      major = "{} - Please don't stream with the selected video quality, it won't go well. Your network speed "
              "cannot support a stream of the selected quality at all.";
      break;
    case 1:
      hintString_ = "WARNING";
      hintColor_ = QColor(255, 165, 0);
      major = "{} - You will probably have trouble streaming. Your network speed isn't adequate for the quality "
              "you have selected.";
      break;
    case 2:
      hintString_ = "Recommended";
      hintColor_ = Qt::green;
      major = "{} - What are you waiting for?";
      descMinor_ = "Don't change a thing.";
      break;
    case 3:
      hintString_ = "Acceptable";
      hintColor_ = Qt::yellow;
      major = "{} - You should be O.K. to stream";
      break;
    default:
      hintString_ = "Unknown";
      hintColor_ = Qt::lightGray;
      major = "{} - Still running tests";
      descMinor_ = "These things take time.";
      break;
  }
  // Each major text has one {} that takes the hint word; e.g. grade 2 gives "Recommended - What
  // are you waiting for?". fmt::runtime is needed because the format is chosen at run time.
  descMajor_ = fmt::format(fmt::runtime(major), hintString_);
  hintLabel_->setText(QString::fromStdString(hintString_));
  hintLabel_->setStyleSheet(QStringLiteral("color: %1").arg(hintColor_.name()));
  // Visibility follows hintsEnabled_, so regrading never shows hints that were turned off.
  hintLabel_->setVisible(hintsEnabled_);
  moreInfoButton_->setVisible(hintsEnabled_);
}

void HXEncoderConfigViewController::setHintsEnabled(bool enabled) {
  hintsEnabled_ = enabled;
  hintLabel_->setVisible(enabled);
  moreInfoButton_->setVisible(enabled);
}

void HXEncoderConfigViewController::moreInfoButtonPressed() {
  HXAlertUtils::alert(this, "Video Quality", descMajor_ + "\n\n\n" + descMinor_);
}

void HXEncoderConfigViewController::disclosureButtonPressed() {
  // A hidden panel is shown and everything grows by kDetailsHeight; a shown one is hidden and
  // everything shrinks, with heights kept at or above 0.
  const bool show = detailsView_->isHidden();
  detailsView_->setHidden(!show);
  disclosureButton_->setChecked(show);
  const int delta = show ? kDetailsHeight : -kDetailsHeight;
  setMinimumHeight(std::max(0, minimumHeight() + delta));
  resize(width(), std::max(0, height() + delta));
  // Without a delegate, only this view is resized.
  if (delegate_) updateWindowHeight(delta, delegate_->delegateWindow());
}

void HXEncoderConfigViewController::updateWindowHeight(int delta, QWidget* window) {
  if (!window) return;
  // Qt's origin is the top-left corner: the top edge stays where it is.
  QRect frame = window->geometry();
  // The height stays at least 1; e.g. a 500 px window shrinking by 120 becomes 380.
  frame.setHeight(std::max(1, frame.height() + delta));
  window->setGeometry(frame);
  window->update();
}
