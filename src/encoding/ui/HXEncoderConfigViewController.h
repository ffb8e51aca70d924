// The panel in which the operator picks a broadcast's encoder preset from one
// destination's list: tells the broadcast window about every selection, grades the
// selection against the last bandwidth test with a coloured hint, and unfolds the
// details panel beneath itself. GUI thread only; the bandwidth-test notifications and
// list changes may arrive on any thread and are moved to the GUI thread.
#pragma once

#include <QColor>

#include <cstddef>
#include <limits>
#include <memory>
#include <string>

#include "foundation/HXPropertyObservers.h"
#include "foundation/ui/HXViewController.h"
#include "platform/NotificationCenter.h"

class HXEncoderConfig;
class HXEncoderConfigManager;
class HXEncoderConfigViewDelegate;
class HXEncoderDetailsViewController;
class HXServiceEncoderSettings;
class HXSettings;
class QComboBox;
class QLabel;
class QPushButton;

class HXEncoderConfigViewController : public HXViewController {
  Q_OBJECT

 public:
  // Height the details panel adds when unfolded, in pixels.
  static constexpr int kDetailsHeight = 340;
  // reloadPresets: the best preset for the last bandwidth test.
  static constexpr size_t kBestPreset = std::numeric_limits<size_t>::max();

  // Collaborators; every empty field takes the process default.
  struct Environment {
    HXEncoderConfigManager* store = nullptr;           // HXEncoderConfigManager::sharedManager()
    HXSettings* settings = nullptr;                    // HXSettings::sharedManager()
    NotificationCenter* notificationCenter = nullptr;  // NotificationCenter::defaultCenter()
  };

  explicit HXEncoderConfigViewController(std::string serviceName, QWidget* parent = nullptr);
  HXEncoderConfigViewController(std::string serviceName, Environment environment, QWidget* parent = nullptr);
  ~HXEncoderConfigViewController() override;

  void setDelegate(HXEncoderConfigViewDelegate* delegate) { delegate_ = delegate; }

  // Index 0, past the end or "not found": the first preset; kBestPreset: the best one.
  void reloadPresets(size_t index);
  void setSelectedEncoderConfig(std::shared_ptr<HXEncoderConfig> config);
  const std::shared_ptr<HXEncoderConfig>& selectedEncoderConfig() const { return selectedEncoderConfig_; }
  size_t presetCount() const;

  // Grades the selection against the last passed bandwidth test (4 without one).
  void setHint();
  void setRange(int grade);
  void moreInfoButtonPressed();
  void disclosureButtonPressed();
  // Grows (or shrinks) the window by `delta` keeping its top edge.
  static void updateWindowHeight(int delta, QWidget* window);

  const std::string& serviceName() const { return serviceName_; }
  bool hintsEnabled() const { return hintsEnabled_; }
  void setHintsEnabled(bool enabled);
  const std::string& hintString() const { return hintString_; }
  const QColor& hintColor() const { return hintColor_; }
  const std::string& descMajor() const { return descMajor_; }
  const std::string& descMinor() const { return descMinor_; }
  HXEncoderDetailsViewController* detailsViewController() const { return detailsViewController_; }
  QWidget* detailsView() const { return detailsView_; }
  QComboBox* presetPopUp() const { return presetPopUp_; }

 private:
  void showPresets();
  void applyRange(int grade);

  const std::string serviceName_;
  HXEncoderConfigManager& store_;
  HXSettings& settings_;
  std::shared_ptr<HXServiceEncoderSettings> SES_;
  HXEncoderConfigViewDelegate* delegate_ = nullptr;
  std::shared_ptr<HXEncoderConfig> selectedEncoderConfig_;
  bool hintsEnabled_ = true;
  std::string hintString_, descMajor_, descMinor_;
  QColor hintColor_;

  QWidget* configView_;
  QComboBox* presetPopUp_;
  QLabel* hintLabel_;
  QPushButton* moreInfoButton_;
  QPushButton* disclosureButton_;
  QWidget* detailsView_;
  HXEncoderDetailsViewController* detailsViewController_;
  ScopedObserver startedObserver_, completeObserver_;
  HXPropertyObservers::Token listToken_{};
  bool updatingPopUp_ = false;
};
