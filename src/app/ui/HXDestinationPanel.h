// The destination section of the production window: the streaming destination and its
// broadcast to go live to, and the commands that create, edit and remove broadcasts in
// the destination's own windows, which this panel installs on the custom and the
// record-to-file destinations (and removes again when it goes). GUI thread only; the
// registry's and services' changes may come from any thread and are applied here later.
#pragma once

#include <QWidget>

#include <cstdint>
#include <memory>
#include <vector>

class HXBroadcastPageWindows;
class HXEngine;
class HXOfflineDestinationWindows;
class HXRtmpDestinationWindows;
class HXStreamingService;
class QComboBox;
class QLabel;
class QPushButton;

class HXDestinationPanel : public QWidget {
  Q_OBJECT

 public:
  HXDestinationPanel(std::shared_ptr<HXEngine> engine, QWidget* parent = nullptr);
  ~HXDestinationPanel() override;

  QComboBox* serviceChooser() const { return serviceChooser_; }
  QComboBox* broadcastChooser() const { return broadcastChooser_; }
  QComboBox* siteChooser() const { return siteChooser_; }
  QPushButton* createButton() const { return createButton_; }
  QPushButton* editButton() const { return editButton_; }
  QPushButton* removeButton() const { return removeButton_; }
  const std::shared_ptr<HXRtmpDestinationWindows>& rtmpWindows() const { return rtmpWindows_; }
  const std::shared_ptr<HXOfflineDestinationWindows>& offlineWindows() const { return offlineWindows_; }
  const std::shared_ptr<HXBroadcastPageWindows>& cloudPageWindows() const { return cloudPageWindows_; }

  // Re-reads the destinations, broadcasts and command states.
  void reload();

 private:
  void chooseService();
  void chooseBroadcast();
  void chooseSite();
  void observeService();
  void reloadLater();

  std::shared_ptr<HXEngine> engine_;
  std::shared_ptr<HXRtmpDestinationWindows> rtmpWindows_;
  std::shared_ptr<HXOfflineDestinationWindows> offlineWindows_;
  std::shared_ptr<HXBroadcastPageWindows> cloudPageWindows_;
  QComboBox* serviceChooser_;
  QComboBox* broadcastChooser_;
  QComboBox* siteChooser_;
  QLabel* siteLabel_;
  QPushButton* createButton_;
  QPushButton* editButton_;
  QPushButton* removeButton_;
  std::vector<uint64_t> registryTokens_;
  std::weak_ptr<HXStreamingService> observed_;
  std::vector<uint64_t> serviceTokens_;
  bool reloading_ = false;
  bool reloadQueued_ = false;
};
