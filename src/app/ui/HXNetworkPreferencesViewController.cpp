/*
 * Runs and shows the manual upload bandwidth test. The constructor builds the form, restores the
 * stored test region as the selected site, and shows any upload speed already measured by the
 * stream stats. It also subscribes to the streaming-status property and to the "StreamTestStarted"
 * and "StreamTestComplete" notifications. A test starts through the injected SpeedTest or the
 * shared result manager, and its completion notification feeds handleSpeedTestResults and then
 * showSpeedTestResults. Each result path ends in refreshUI, which sets whether the Test Bandwidth
 * button is enabled from the offline and stream state.
 */
#include "app/ui/HXNetworkPreferencesViewController.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include <cstdio>

#include "destinations/HXStreamingServiceManager.h"
#include "foundation/HXSettings.h"
#include "foundation/HXSpeedTestConfig.h"
#include "foundation/HXStreamStats.h"
#include "foundation/ui/HXAlertUtils.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"
#include "transport/NZStreamTestResultManager.h"

std::string HXNetworkPreferencesViewController::speedText(int64_t bitsPerSecond) {
  // The integer division by 1024 runs first, so the remainder is dropped before scaling: 1,500 bps
  // becomes 1, then 1/1024 ≈ 0.00098, which prints as "0.00".
  const float value = static_cast<float>(bitsPerSecond / 1024) * (1.0f / 1024.0f);
  char text[64];
  std::snprintf(text, sizeof text, "%.02f", value);
  return text;
}

HXNetworkPreferencesViewController::HXNetworkPreferencesViewController(HXSettings& settings,
                                                                       HXStreamingServiceManager& serviceManager,
                                                                       SpeedTest speedTest, QWidget* parent)
    : HXViewController("HXNetworkPreferencesViewController", parent),
      settings_(settings),
      serviceManager_(serviceManager),
      speedTest_(std::move(speedTest)) {
  setMinimumSize(520, 220);
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout();
  sites_ = new QComboBox(this);
  sites_->setObjectName("siteSwitchButton");
  durations_ = new QComboBox(this);
  durations_->setObjectName("testDuration");
  form->addRow("Test Site", sites_);
  form->addRow("Test Duration (seconds)", durations_);
  auto* result = new QHBoxLayout();
  mbps_ = new QLabel(this);
  mbps_->setObjectName("testMbpsLabel");
  icon_ = new QLabel(this);
  icon_->setObjectName("testResultImage");
  progress_ = new QLabel("Testing...", this);
  status_ = new QLabel(this);
  status_->setObjectName("testStatusLabel");
  moreInfo_ = new QPushButton("?", this);
  moreInfo_->setObjectName("testStatusMoreInfoButton");
  result->addWidget(mbps_);
  result->addWidget(new QLabel("Mbps", this));
  result->addSpacing(20);
  result->addWidget(icon_);
  result->addWidget(progress_);
  result->addWidget(status_);
  result->addWidget(moreInfo_);
  result->addStretch(1);
  form->addRow("Upload Speed", result);
  layout->addLayout(form);
  perform_ = new QPushButton("Test Bandwidth", this);
  perform_->setObjectName("bandwidthTestPerformButton");
  layout->addWidget(perform_, 0, Qt::AlignRight);
  layout->addStretch(1);

  // Combo indexes match positions in testDurations_, and bandwidthTestPerformButtonPressed relies
  // on that to turn the chosen index back into seconds.
  for (int seconds : testDurations_) durations_->addItem(QString::number(seconds));
  durations_->setCurrentIndex(0);
  const auto& targets = settings_.speedTestConfigs();
  const HXSpeedTestConfig* site = nullptr;
  for (const auto& t : targets) {
    sites_->addItem(QString::fromStdString(t.name));
    // The first config whose name equals the stored region wins; among duplicate names the later
    // ones are never chosen.
    if (!site && t.name == settings_.bandwidthTestRegion()) site = &t;
  }
  // With no stored match, the first config is chosen and saved as the region. With no configs
  // nothing is selected, and selectedSite() later returns null.
  if (!site && !targets.empty()) {
    site = &targets.front();
    settings_.setBandwidthTestRegion(site->name);
  }
  if (site) {
    selectedSiteName_ = site->name;
    sites_->setCurrentText(QString::fromStdString(site->name));
  }
  // activated fires only on a user's choice, so the setCurrentText call above does not trigger it.
  connect(sites_, qOverload<int>(&QComboBox::activated), this,
          [this] { selectedSiteName_ = sites_->currentText().toStdString(); });
  connect(perform_, &QPushButton::clicked, this, [this] { bandwidthTestPerformButtonPressed(); });
  connect(moreInfo_, &QPushButton::clicked, this,
          [this] { HXAlertUtils::alert(window(), "Network Bandwidth Test Status", moreInfoText_); });

  // A nonzero detected upload speed is shown as a success with the icon; otherwise the icon stays
  // hidden and the status is unknown.
  const int64_t measured = settings_.streamStats() ? settings_.streamStats()->detectedNetworkUploadSpeed() : 0;
  if (measured != 0) {
    showSpeedTestResults(speedText(measured), "Test Success", "Run the test to determine network bandwidth status.",
                         true, true);
  } else {
    showSpeedTestResults("Unknown", "Test Status Unknown",
                         "Status Unknown. Run the test to determine network bandwidth status.", false, false);
  }

  // Each UI update is posted to the main queue and is skipped if the pane has been destroyed by
  // then, because the QPointer then reads as null.
  QPointer<HXNetworkPreferencesViewController> self(this);
  auto onMain = [self](std::function<void(HXNetworkPreferencesViewController&)> work) {
    DispatchQueue::main()->async([self, work] {
      if (self) work(*self);
    });
  };
  statusToken_ = serviceManager_.addPropertyObserver("streamingStatus", [onMain] {
    onMain([](HXNetworkPreferencesViewController& pane) { pane.refreshUI(); });
  });
  auto& center = NotificationCenter::defaultCenter();
  // Mirrors a test in progress, whoever started it: the result widgets give way to the progress
  // label, and the button stays off until a later refreshUI.
  observers_.emplace_back(center, center.addObserver("StreamTestStarted", nullptr, [onMain](const Notification&) {
    onMain([](HXNetworkPreferencesViewController& pane) {
      pane.moreInfo_->hide();
      pane.status_->setText("Testing");
      pane.perform_->setEnabled(false);
      pane.icon_->hide();
      pane.progress_->show();
    });
  }));
  observers_.emplace_back(center, center.addObserver("StreamTestComplete", nullptr, [self](const Notification& n) {
    // The user info is copied out here, so the queued call does not depend on the notification
    // outliving this callback.
    nlohmann::json info = n.userInfo();
    DispatchQueue::main()->async([self, info] {
      if (self) self->handleSpeedTestResults(info);
    });
  }));
  refreshUI();
}

HXNetworkPreferencesViewController::~HXNetworkPreferencesViewController() {
  // Unregisters the streaming-status observer by the token that the constructor stored.
  serviceManager_.removePropertyObserver(statusToken_);
}

const HXSpeedTestConfig* HXNetworkPreferencesViewController::selectedSite() const {
  // Looks the site up by name on each call, so a name that no longer matches any config gives
  // null; the pointer refers into the settings' list.
  for (const auto& t : settings_.speedTestConfigs())
    if (t.name == selectedSiteName_) return &t;
  return nullptr;
}

void HXNetworkPreferencesViewController::bandwidthTestPerformButtonPressed() {
  // While a stream is active or in error no test starts, and the button is turned off until
  // refreshUI enables it again.
  if (serviceManager_.streamStateActiveOrError()) {
    perform_->setEnabled(false);
    return;
  }
  const HXSpeedTestConfig* site = selectedSite();
  if (!site) return;
  HXLogInfo("Performing bandwidth test to {}", site->name);
  // A currentIndex of -1 (an empty combo) is clamped to 0, which picks 10 seconds.
  const float seconds = static_cast<float>(testDurations_.at(std::max(0, durations_->currentIndex())));
  // An injected SpeedTest replaces the shared manager entirely.
  if (speedTest_) return speedTest_(*site, seconds);
  NZStreamTestResultManager::sharedManager().asyncSpeedTest(*site, true, seconds);
}

void HXNetworkPreferencesViewController::handleSpeedTestResults(const nlohmann::json& userInfo) {
  // A missing or malformed part degrades to a default: user info that is not an object, or that
  // has no "result", gives an empty object.
  const nlohmann::json result = userInfo.is_object() ? userInfo.value("result", nlohmann::json::object())
                                                     : nlohmann::json::object();
  // A "result" that exists but is not an object drops the notification without touching the
  // display.
  if (!result.is_object()) return;
  const auto bandwidth = result.value("bandwidth", nlohmann::json(0));
  const int64_t bps = bandwidth.is_number() ? bandwidth.get<int64_t>() : 0;
  std::string failures;
  // Failure strings are joined with CRLF and non-strings are skipped: ["a", 5, "b"] gives
  // "a\r\nb".
  if (auto f = result.find("failureArray"); f != result.end() && f->is_array())
    for (const auto& text : *f)
      if (text.is_string()) failures += (failures.empty() ? "" : "\r\n") + text.get<std::string>();
  // A result with no failures passes even with a bandwidth of 0, and only a pass saves the
  // selected site as the test region.
  const bool passed = failures.empty();
  if (passed && !selectedSiteName_.empty()) settings_.setBandwidthTestRegion(selectedSiteName_);
  showSpeedTestResults(speedText(bps), passed ? "Test Success" : "Test Failed", failures, passed, true);
}

void HXNetworkPreferencesViewController::showSpeedTestResults(const std::string& speed, const std::string& status,
                                                              const std::string& moreInfo, bool passed,
                                                              bool withIcon) {
  progress_->hide();
  icon_->setText(passed ? "\u2714" : "\u2716");
  icon_->setStyleSheet(passed ? "color: rgb(0,150,60);" : "color: rgb(200,30,30);");
  // The check or cross mark is green or red by outcome and is hidden entirely when withIcon is
  // false.
  icon_->setVisible(withIcon);
  mbps_->setText(QString::fromStdString(speed));
  status_->setText(QString::fromStdString(status));
  moreInfoText_ = moreInfo;
  // The ? button appears only when there is detail text for its alert.
  moreInfo_->setVisible(!moreInfo.empty());
  refreshUI();
}

void HXNetworkPreferencesViewController::refreshUI() {
  const int32_t status = serviceManager_.streamingStatus();
  // The button is enabled only when the session is online, no stream is active or in error, and
  // the streaming status is not a bandwidth test.
  perform_->setEnabled(!settings_.currentSessionIsOffline() && !serviceManager_.streamStateActiveOrError() &&
                       status != HXStreamingStatusTestingBandwidth);
}
