// The Network pane of the preferences window: runs the bandwidth test by hand against a
// chosen site for a chosen number of seconds and shows the last result (speed, pass or
// fail, failure details); a passed test makes its site the stored test region. Shows the
// automatic test after login as well. GUI thread only; the test's notifications arrive on
// its own thread and are shown on the main queue.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/ui/HXPreferencesPane.h"
#include "foundation/ui/HXViewController.h"
#include "platform/NotificationCenter.h"

class HXSettings;
struct HXSpeedTestConfig;
class HXStreamingServiceManager;
class QComboBox;
class QLabel;
class QPushButton;

class HXNetworkPreferencesViewController : public HXViewController, public HXPreferencesPane {
  Q_OBJECT

 public:
  // Starts a test (site, duration in seconds); empty: the shared bandwidth test.
  using SpeedTest = std::function<void(const HXSpeedTestConfig& site, float seconds)>;

  HXNetworkPreferencesViewController(HXSettings& settings, HXStreamingServiceManager& serviceManager,
                                     SpeedTest speedTest = {}, QWidget* parent = nullptr);
  ~HXNetworkPreferencesViewController() override;

  std::string identifier() const override { return "NetworkPreferences"; }
  std::string toolbarItemImage() const override { return "noun_Network_150161"; }
  std::string toolbarItemLabel() const override { return "Network"; }
  QWidget* view() override { return this; }

  // Bits per second in units of 1,048,576, two decimals ("4.77" for 5,000,000).
  static std::string speedText(int64_t bitsPerSecond);

  void bandwidthTestPerformButtonPressed();
  // A "StreamTestComplete" user info; any thread (shown on the main queue).
  void handleSpeedTestResults(const nlohmann::json& userInfo);
  void refreshUI();

  QComboBox* siteSwitchButton() const { return sites_; }
  QComboBox* durationButton() const { return durations_; }
  QPushButton* bandwidthTestPerformButton() const { return perform_; }
  QLabel* testMbpsLabel() const { return mbps_; }
  QLabel* testStatusLabel() const { return status_; }
  QPushButton* testStatusMoreInfoButton() const { return moreInfo_; }
  const std::string& testStatusMoreInfoInformativeText() const { return moreInfoText_; }

 private:
  void showSpeedTestResults(const std::string& speed, const std::string& status, const std::string& moreInfo,
                            bool passed, bool withIcon);
  const HXSpeedTestConfig* selectedSite() const;

  HXSettings& settings_;
  HXStreamingServiceManager& serviceManager_;
  SpeedTest speedTest_;
  const std::vector<int> testDurations_{10, 20, 30, 45, 60};
  std::string moreInfoText_;
  std::string selectedSiteName_;
  QComboBox* sites_;
  QComboBox* durations_;
  QPushButton* perform_;
  QLabel* mbps_;
  QLabel* status_;
  QLabel* icon_;
  QLabel* progress_;
  QPushButton* moreInfo_;
  std::vector<ScopedObserver> observers_;
  uint64_t statusToken_ = 0;
};
