// The Replay pane of the preferences window: which replay channels buffer and for how
// long, the replay folder, the replay options the replay manager keeps (real-time
// encoding, resolution, frame rate, threading, compression, playback rate) and the local
// replay server switch with its status page. Every value is read from and written to the
// replay manager. GUI thread only; changes made elsewhere are shown on the main queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/ui/HXPreferencesPane.h"
#include "foundation/ui/HXViewController.h"

class HXReplayManager;
class HXReplayObject;
class QCheckBox;
class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QSpinBox;

class HXReplayViewController : public HXViewController, public HXPreferencesPane {
  Q_OBJECT

 public:
  struct Environment {
    HXReplayManager* replayManager = nullptr;  // null: HXReplayManager::sharedManager()
    // Asks for a folder starting in `startFolder`, without blocking; `done` gets the
    // folder, or nullopt on cancel. Unset: a folder dialog.
    std::function<void(const std::string& startFolder, std::function<void(std::optional<std::string>)> done)>
        chooseFolder;
    // Opens an address in the default browser. Unset: the desktop's.
    std::function<bool(const std::string& url)> openUrl;
  };

  // The application's: the shared replay manager, a folder dialog, the desktop browser.
  HXReplayViewController();
  explicit HXReplayViewController(Environment environment, QWidget* parent = nullptr);
  ~HXReplayViewController() override;

  std::string identifier() const override { return "ReplaySettings"; }
  std::string toolbarItemImage() const override { return "noun_replay_74759_000000"; }
  std::string toolbarItemLabel() const override { return "Replay"; }
  void viewWillAppear() override;
  QWidget* view() override { return this; }

  HXReplayManager& replayManager() const { return *manager_; }
  void replayPathButtonPressed();
  void replayStatusButtonPressed();
  // Shows the manager's and the channels' current values.
  void reload();

  // Channel rows in the order Camera 1..4, PIP camera, live program.
  QCheckBox* channelCheckbox(size_t index) const { return rows_.at(index).enabled; }
  QSpinBox* channelDuration(size_t index) const { return rows_.at(index).duration; }
  size_t channelCount() const { return rows_.size(); }
  QLabel* secondsAvailableLabel() const { return available_; }
  QLabel* replayPathLabel() const { return path_; }
  QPushButton* replayPathButton() const { return pathButton_; }
  QCheckBox* realtimeCheckbox() const { return realtime_; }
  QCheckBox* fullResolutionCheckbox() const { return fullResolution_; }
  QCheckBox* fullFrameRateCheckbox() const { return fullFrameRate_; }
  QCheckBox* threadingCheckbox() const { return threading_; }
  QCheckBox* highCompressionCheckbox() const { return highCompression_; }
  QDoubleSpinBox* replayRateBox() const { return rate_; }
  QCheckBox* replayServerCheckbox() const { return server_; }
  QLabel* replayServerLabel() const { return serverAddress_; }
  QPushButton* replayStatusButton() const { return statusButton_; }

 private:
  struct ChannelRow {
    std::shared_ptr<HXReplayObject> channel;
    QCheckBox* enabled = nullptr;
    QSpinBox* duration = nullptr;
    std::vector<uint64_t> tokens;
  };
  void reloadLater();
  void setReplayServer(bool on);

  Environment env_;
  HXReplayManager* manager_;
  std::vector<ChannelRow> rows_;
  QLabel* available_;
  QLabel* path_;
  QPushButton* pathButton_;
  QCheckBox* realtime_;
  QCheckBox* fullResolution_;
  QCheckBox* fullFrameRate_;
  QCheckBox* threading_;
  QCheckBox* highCompression_;
  QDoubleSpinBox* rate_;
  QCheckBox* server_;
  QLabel* serverAddress_;
  QPushButton* statusButton_;
  uint64_t availableToken_ = 0;
  bool reloading_ = false;
  bool serverSwitching_ = false;
};
