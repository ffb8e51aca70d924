// Four consecutive camera sources side by side: a live preview of each (drawn by the
// source's mixer slot), its name, a click target and a right-click device menu, framed
// by the tally colour the switcher announces with "UpdateSourcePreviewColors". The
// host answers the clicks. GUI thread only; the tally may be posted from any thread.
#pragma once

#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "foundation/HXColor.h"
#include "platform/NotificationCenter.h"

class HXRenderWidget;
class HXVideoMixer;
class QLabel;

class HXCameraPreviewViewController : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kPreviewCount = 4;
  static constexpr const char* kTallyNotification = "UpdateSourcePreviewColors";

  // The host's answer to a left click: the source ID, and whether it was a double click.
  using SelectPreview = std::function<void(int32_t sourceID, bool doubleClick)>;

  // Preview i shows source startingTag + i. A starting tag at or beyond the mixer's
  // camera slots leaves the grid inert (logged).
  HXCameraPreviewViewController(int32_t startingTag, std::weak_ptr<HXVideoMixer> videoMixer,
                                SelectPreview selectPreview, QWidget* parent = nullptr,
                                NotificationCenter& center = NotificationCenter::defaultCenter());
  ~HXCameraPreviewViewController() override;

  int32_t cameraTagOffset() const { return cameraTagOffset_; }
  bool isInert() const { return inert_; }
  // The preview container of position i (0 to 3): its frame carries the tally.
  QWidget* previewView(int i) const { return tiles_.at(i); }
  HXRenderWidget* imageView(int i) const { return images_.at(i); }
  QLabel* textField(int i) const { return labels_.at(i); }
  // The tally colour of position i as last announced (none before the first).
  std::optional<HXColor> tallyColor(int i) const { return tally_.at(i); }
  // Applies a tally dictionary {source name: "0xRRGGBBAA"}; unknown names and values
  // that are not colours are skipped.
  void updateSourcePreviewColors(const nlohmann::json& colors);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class Tile;
  int positionOf(QObject* watched) const;
  void openDeviceMenu(int position, const QPoint& globalPos);

  const int32_t cameraTagOffset_;
  std::weak_ptr<HXVideoMixer> videoMixer_;
  SelectPreview selectPreview_;
  bool inert_ = false;
  std::array<QWidget*, kPreviewCount> tiles_{};
  std::array<HXRenderWidget*, kPreviewCount> images_{};
  std::array<QLabel*, kPreviewCount> labels_{};
  std::array<std::optional<HXColor>, kPreviewCount> tally_{};
  ScopedObserver tallyObserver_;
};
