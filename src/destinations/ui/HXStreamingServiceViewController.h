// The service pane of the preferences window: the registry's selectable destinations in
// a pop-up whose selection is the current destination, beneath it the current
// destination's own view (none for the record-to-file destination), swapped whenever the
// destination changes from anywhere, and buttons to create a broadcast and to refresh
// the broadcast list. GUI thread only; registry changes from other threads are applied
// on the main queue.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/ui/HXPreferencesPane.h"
#include "foundation/ui/HXViewController.h"

class HXStreamingService;
class HXStreamingServiceManager;
class HXTessaryStreamingServiceViewController;
class QComboBox;
class QPushButton;

class HXStreamingServiceViewController : public HXViewController, public HXPreferencesPane {
  Q_OBJECT

 public:
  explicit HXStreamingServiceViewController(HXStreamingServiceManager& serviceManager, QWidget* parent = nullptr);
  ~HXStreamingServiceViewController() override;

  // HXPreferencesPane
  std::string identifier() const override { return "StreamingService"; }
  std::string toolbarItemImage() const override { return "noun_Cloud_677869_000000"; }
  std::string toolbarItemLabel() const override { return "Service"; }
  QWidget* view() override { return this; }

  void createBroadcastButtonPressed();
  // An error status goes back to Ready, then the current destination reloads its list.
  void refreshBroadcastsButtonPressed();
  // Re-reads the pop-up and swaps in the current destination's view.
  void reload();

  QComboBox* streamingServicePopUpButton() const { return popUp_; }
  QWidget* streamingServiceViewContainer() const { return container_; }
  // The destination's view shown in the container, or none.
  QWidget* serviceView() const { return serviceView_; }
  QPushButton* createBroadcastButton() const { return createButton_; }
  QPushButton* refreshBroadcastsButton() const { return refreshButton_; }

 private:
  QWidget* viewForService(const std::shared_ptr<HXStreamingService>& service);

  HXStreamingServiceManager& serviceManager_;
  QComboBox* popUp_;
  QWidget* container_;
  QWidget* serviceView_ = nullptr;
  QWidget* rtmpView_ = nullptr;
  HXTessaryStreamingServiceViewController* cloudView_ = nullptr;
  QPushButton* createButton_;
  QPushButton* refreshButton_;
  std::vector<uint64_t> tokens_;
  bool reloading_ = false;
};
