/*
 * Builds a two-by-two grid of previews for four consecutive camera sources, each a Tile that
 * frames an HXRenderWidget, with the source name in a label below it. The constructor hands each
 * render widget's display to the matching mixer slot and filters that widget's mouse and
 * context-menu events, which become host callbacks or a device menu. The destructor takes a
 * display back only if the slot still shows it. Tally dictionaries arrive by notification on the
 * main queue; each colour is stored per position and painted by its Tile as a rounded frame. A
 * starting tag outside the mixer's slot count leaves the grid inert: no displays, event filters,
 * tool tips or names.
 */
#include "mixer/ui/HXCameraPreviewViewController.h"

#include <QContextMenuEvent>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include <regex>

#include "capture/HXBaseDevice.h"
#include "capture/HXCameraConstants.h"
#include "foundation/HXSharedUtils.h"
#include "mixer/HXAVObject.h"
#include "mixer/HXVideoMixer.h"
#include "mixer/ui/HXRenderWidget.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"

namespace {

// Frame pen width in pixels. Tile margins and minimum sizes reserve this plus one pixel on each
// side, so the stroke never covers the picture.
constexpr int kTallyWidth = 2;

bool isColourText(const nlohmann::json& value) {
  // Six hex digits, optionally two more, with an optional 0x or 0X prefix: "0x00FF00" and
  // "00ff00cc" match, "#00FF00" and "0x0F0" do not. A non-string value fails before the regex
  // runs.
  static const std::regex pattern("^(0x|0X)?[0-9a-fA-F]{6}([0-9a-fA-F]{2})?$");
  return value.is_string() && std::regex_match(value.get_ref<const std::string&>(), pattern);
}

}  // namespace

// A preview container: paints the tally frame around the preview inside it.
class HXCameraPreviewViewController::Tile : public QWidget {
 public:
  // Height-for-width on the policy makes layouts ask heightForWidth, so the tile keeps the
  // picture's aspect as the column widens.
  explicit Tile(QWidget* parent) : QWidget(parent) {
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }
  // The picture inside the frame keeps 16:9.
  bool hasHeightForWidth() const override { return true; }
  // Only the inner picture is held to 16:9, and the frame is added back. For w = 166: frame 6,
  // (160 * 9) / 16 = 90, result 96.
  int heightForWidth(int w) const override {
    const int frame = 2 * (kTallyWidth + 1);
    return (w - frame) * 9 / 16 + frame;
  }
  void setTally(const HXColor& color) {
    // fromRgbF expects components from 0 to 1. update() schedules a repaint with the new frame
    // colour.
    tally_ = QColor::fromRgbF(float(color.red), float(color.green), float(color.blue), float(color.alpha));
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (tally_.alpha() == 0) return;  // a clear colour shows no tally
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(tally_, kTallyWidth));
    painter.setBrush(Qt::NoBrush);
    // A pen is centred on its path, so an inset of half the width keeps the whole stroke inside
    // the widget; at width 2 the inset is 1.0.
    const qreal inset = kTallyWidth / 2.0;
    painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), 2.0, 2.0);
  }

 private:
  // Transparent until the first tally, so a new tile paints no frame.
  QColor tally_ = Qt::transparent;
};

HXCameraPreviewViewController::HXCameraPreviewViewController(int32_t startingTag,
                                                             std::weak_ptr<HXVideoMixer> videoMixer,
                                                             SelectPreview selectPreview, QWidget* parent,
                                                             NotificationCenter& center)
    : QWidget(parent),
      cameraTagOffset_(startingTag),
      videoMixer_(std::move(videoMixer)),
      selectPreview_(std::move(selectPreview)) {
  setObjectName("cameraPreviewGrid");
  // The QPointer becomes null when the grid is destroyed, so a notification already queued on the
  // main queue does nothing.
  QPointer<HXCameraPreviewViewController> self(this);
  tallyObserver_ = ScopedObserver(
      center, center.addObserver(
                  kTallyNotification, nullptr,
                  [self](const Notification& n) {
                    if (self) self->updateSourcePreviewColors(n.userInfo());
                  },
                  DispatchQueue::main()));

  // Two by two: the grid sits in the narrow column beside the program view.
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(6);
  for (int i = 0; i < kPreviewCount; ++i) {
    auto* column = new QVBoxLayout();
    column->setSpacing(3);
    auto* tile = new Tile(this);
    tile->setObjectName(QString("previewView%1").arg(QChar('A' + i)));
    // A 96 x 54 picture (16:9) plus the frame on both sides.
    tile->setMinimumSize(96 + 2 * (kTallyWidth + 1), 54 + 2 * (kTallyWidth + 1));
    auto* inner = new QVBoxLayout(tile);
    inner->setContentsMargins(kTallyWidth + 1, kTallyWidth + 1, kTallyWidth + 1, kTallyWidth + 1);
    auto* image = new HXRenderWidget(tile);
    image->setObjectName(QString("imageView%1").arg(QChar('A' + i)));
    image->setCursor(Qt::PointingHandCursor);
    inner->addWidget(image);
    // The label is a child of the grid, not of the tile, so it sits below the frame in the column.
    auto* label = new QLabel(tile->parentWidget());
    label->setObjectName(QString("textField%1").arg(QChar('A' + i)));
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet("color: rgb(220,220,220); font-size: 11px;");
    column->addWidget(tile, 1);
    column->addWidget(label);
    // Position i goes to row i / 2, column i % 2: 0 top left, 1 top right, 2 bottom left, 3 bottom
    // right.
    grid->addLayout(column, i / 2, i % 2);
    tiles_[i] = tile;
    images_[i] = image;
    labels_[i] = label;
  }

  auto mixer = videoMixer_.lock();
  // Without a mixer the slot count is 0, so any starting tag makes the grid inert.
  const auto cameraSlots = mixer ? mixer->avObjectsArray().size() : 0;
  if (startingTag < 0 || static_cast<std::size_t>(startingTag) >= cameraSlots) {
    HXLogError("Too many camera previews for video mixer to handle.");
    inert_ = true;
    return;
  }
  for (int i = 0; i < kPreviewCount; ++i) {
    const int32_t source = startingTag + i;
    // A slot that is not an HXAVObject gets no preview display, but its position still gets the
    // filter, tool tip and name.
    if (auto slot = std::dynamic_pointer_cast<HXAVObject>(mixer->getObjectForEnum(source)))
      slot->setPreviewDisplay(images_[i]->display());
    // The filter sits on the render widget, not the tile, so only events on the picture reach
    // eventFilter.
    images_[i]->installEventFilter(this);
    images_[i]->setToolTip(QString("Click: make %1 the target. Double click: take it.")
                               .arg(QString::fromStdString(HXCameraConstants::SourceString(source))));
    labels_[i]->setText(QString::fromStdString(HXCameraConstants::SourceString(source)));
  }
}

HXCameraPreviewViewController::~HXCameraPreviewViewController() {
  if (inert_) return;
  auto mixer = videoMixer_.lock();
  if (!mixer) return;
  for (int i = 0; i < kPreviewCount; ++i)
    if (auto slot = std::dynamic_pointer_cast<HXAVObject>(mixer->getObjectForEnum(cameraTagOffset_ + i)))
      if (slot->previewDisplay() == images_[i]->display()) slot->setPreviewDisplay({});
}

// Each key is compared with the names of the four sources. A key matching none, or a value failing
// isColourText, is skipped without affecting the other entries. A key equal to position 2's name
// with value "0xFF0000FF" sets tally_[2] and repaints tile 2. If two positions share a name, the
// later one is used.
void HXCameraPreviewViewController::updateSourcePreviewColors(const nlohmann::json& colors) {
  if (!colors.is_object()) return;
  for (const auto& [key, value] : colors.items()) {
    int position = -1;
    for (int i = 0; i < kPreviewCount; ++i)
      if (HXCameraConstants::SourceString(cameraTagOffset_ + i) == key) position = i;
    if (position < 0 || !isColourText(value)) continue;
    const HXColor color = HXSharedUtils::stringToColor(value.get<std::string>());
    tally_[position] = color;
    // The cast holds because every tiles_ entry is a Tile created in the constructor.
    static_cast<Tile*>(tiles_[position])->setTally(color);
  }
}

int HXCameraPreviewViewController::positionOf(QObject* watched) const {
  for (int i = 0; i < kPreviewCount; ++i)
    if (images_[i] == watched) return i;
  return -1;
}

bool HXCameraPreviewViewController::eventFilter(QObject* watched, QEvent* event) {
  const int position = positionOf(watched);
  // Events on other watched objects, and all events while inert, go to the base filter.
  if (position < 0 || inert_) return QWidget::eventFilter(watched, event);
  const int32_t source = cameraTagOffset_ + position;
  switch (event->type()) {
    case QEvent::MouseButtonPress:
      // Only left presses are handled; other buttons fall through to the base filter. A left press
      // is consumed even without a callback.
      if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton) break;
      if (selectPreview_) selectPreview_(source, false);
      return true;
    // Qt sends a press before the double click, so the host gets (source, false) and then (source,
    // true).
    case QEvent::MouseButtonDblClick:
      if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton) break;
      if (selectPreview_) selectPreview_(source, true);
      return true;
    case QEvent::ContextMenu:
      openDeviceMenu(position, static_cast<QContextMenuEvent*>(event)->globalPos());
      return true;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

// Shows nothing without a mixer or an HXAVObject slot. A locked device shows one disabled entry.
// Otherwise "None" is checked while no device is bound, and each named device is checked if it is
// the bound one.
void HXCameraPreviewViewController::openDeviceMenu(int position, const QPoint& globalPos) {
  auto mixer = videoMixer_.lock();
  auto slot = mixer ? std::dynamic_pointer_cast<HXAVObject>(mixer->getObjectForEnum(cameraTagOffset_ + position))
                    : nullptr;
  if (!slot) return;
  QMenu menu(this);
  if (slot->deviceLocked_ui()) {
    menu.addAction("Device Locked.")->setEnabled(false);
  } else {
    const auto bound = slot->selectedDevice();
    auto* none = menu.addAction("None");
    none->setCheckable(true);
    none->setChecked(!bound);
    // The actions hold weak pointers, so they keep neither the slot nor a device alive.
    std::weak_ptr<HXAVObject> weak = slot;
    connect(none, &QAction::triggered, this, [weak] {
      if (auto s = weak.lock()) s->setSelectedDevice(nullptr);
    });
    for (const auto& device : slot->devices()) {
      // Unnamed devices are left out of the menu.
      if (device->name().empty()) continue;
      auto* item = menu.addAction(QString::fromStdString(device->name()));
      item->setCheckable(true);
      // Compared by shared_ptr identity.
      item->setChecked(device == bound);
      std::weak_ptr<HXBaseDevice> d = device;
      connect(item, &QAction::triggered, this, [weak, d] {
        auto s = weak.lock();
        auto dev = d.lock();
        if (s && dev) s->setSelectedDevice(dev);
      });
    }
  }
  // exec blocks until the menu closes; a chosen action's lambda runs before it returns.
  menu.exec(globalPos);
}
