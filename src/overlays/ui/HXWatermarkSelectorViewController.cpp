/*
 * Builds the watermark row of the preferences: a thumbnail, the file name, and Choose, Edit and
 * Remove buttons. The constructor restores the cached watermark and hands it to the owner and to
 * the manager as both the main and the clip user watermark. Choose and Remove both go through
 * updateWithWatermark, which repeats that hand-off, rewrites the cache and refreshes the row. Edit
 * opens an editor window on the current watermark, and that window writes into the same watermark
 * when saved.
 */
#include "overlays/ui/HXWatermarkSelectorViewController.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include "overlays/HXWatermark.h"
#include "overlays/HXWatermarkManager.h"
#include "overlays/ui/WatermarkPicture.h"
#include "platform/Image.h"
#include "platform/UserDefaults.h"

HXWatermarkSelectorViewController::HXWatermarkSelectorViewController(Environment environment, QWidget* parent)
    : HXViewController("HXWatermarkSelectorView", parent), env_(std::move(environment)) {
  if (!env_.defaults) env_.defaults = &UserDefaults::standardUserDefaults();
  if (!env_.chooseFile) {
    env_.chooseFile = [this]() -> std::optional<std::filesystem::path> {
      const QString file =
          QFileDialog::getOpenFileName(this, tr("Choose a watermark"), {}, tr("Images (*.jpg *.png *.gif)"));
      // Cancelling the dialog gives an empty name, which is returned as no file.
      if (file.isEmpty()) return std::nullopt;
      return std::filesystem::path(file.toStdString());
    };
  }
  auto* layout = new QHBoxLayout(this);
  preview_ = new QLabel(this);
  preview_->setFixedSize(160, 90);
  preview_->setAlignment(Qt::AlignCenter);
  preview_->setStyleSheet(QStringLiteral("background: #3a3b3c; color: #b0b0b0; border: 1px solid #555;"));
  layout->addWidget(preview_);
  auto* column = new QVBoxLayout();
  fileName_ = new QLabel(this);
  auto* buttons = new QHBoxLayout();
  auto* select = new QPushButton(tr("Choose…"), this);
  edit_ = new QPushButton(tr("Edit…"), this);
  remove_ = new QPushButton(tr("Remove"), this);
  connect(select, &QPushButton::clicked, this, [this] { selectWatermark(); });
  connect(edit_, &QPushButton::clicked, this, [this] { editWatermark(); });
  connect(remove_, &QPushButton::clicked, this, [this] { removeWatermark(); });
  buttons->addWidget(select);
  buttons->addWidget(edit_);
  buttons->addWidget(remove_);
  buttons->addStretch(1);
  column->addWidget(new QLabel(tr("Watermark"), this));
  column->addWidget(fileName_);
  column->addLayout(buttons);
  column->addStretch(1);
  layout->addLayout(column, 1);

  // The stored watermark comes back; one whose file is gone stays absent.
  const auto stored = HXWatermarkManager::loadCache(*env_.defaults);
  // A cache without a "watermark" key passes null JSON to initWithDict.
  watermark_ = HXWatermark::initWithDict(stored.value("watermark", nlohmann::json()));
  if (env_.setOwnerWatermark) env_.setOwnerWatermark(watermark_);
  // The same hand-off as in updateWithWatermark, but the cache is not rewritten here.
  env_.watermarkManager->setMainUserWatermark(watermark_);
  env_.watermarkManager->setClipUserWatermark(watermark_);
  showWatermark();
}

HXWatermarkSelectorViewController::~HXWatermarkSelectorViewController() = default;

void HXWatermarkSelectorViewController::selectWatermark() {
  // A cancelled choice changes nothing. A file that initWithURL cannot load yields null and so
  // clears the watermark, as Remove does.
  if (auto file = env_.chooseFile()) updateWithWatermark(HXWatermark::initWithURL(*file));
}

void HXWatermarkSelectorViewController::removeWatermark() { updateWithWatermark(nullptr); }

void HXWatermarkSelectorViewController::editWatermark() {
  if (!watermark_) return;
  // Replacing the unique_ptr destroys any editor already open, so at most one editor exists. The
  // editor keeps the watermark only weakly.
  watermarkEditor_ = std::make_unique<HXWatermarkEditorWindowController>(watermark_, env_.editor);
  watermarkEditor_->showWindow();
}

void HXWatermarkSelectorViewController::updateWithWatermark(const std::shared_ptr<HXWatermark>& watermark) {
  watermark_ = watermark;
  if (env_.setOwnerWatermark) env_.setOwnerWatermark(watermark_);
  env_.watermarkManager->setMainUserWatermark(watermark_);
  env_.watermarkManager->setClipUserWatermark(watermark_);
  // A cleared watermark is stored as null JSON.
  HXWatermarkManager::saveCache(*env_.defaults, watermark_ ? watermark_->saveDict() : nlohmann::json());
  if (watermarkEditor_) watermarkEditor_.reset();  // its changes belonged to the old watermark
  showWatermark();
}

void HXWatermarkSelectorViewController::showWatermark() {
  // Edit and Remove are enabled only while there is a watermark.
  edit_->setEnabled(watermark_ != nullptr);
  remove_->setEnabled(watermark_ != nullptr);
  if (!watermark_) {
    preview_->setPixmap({});
    preview_->setText(tr("None"));
    fileName_->setText(tr("No watermark on shared clips and posts"));
    return;
  }
  const QImage picture = WatermarkPicture::toQImage(*watermark_->base());
  // The thumbnail fits in the label less 4 points on each side, 152 x 82, keeping its aspect
  // ratio.
  preview_->setPixmap(QPixmap::fromImage(picture.scaled(preview_->size() - QSize(8, 8), Qt::KeepAspectRatio,
                                                        Qt::SmoothTransformation)));
  fileName_->setText(QString::fromStdString(watermark_->url().filename().string()));
}
