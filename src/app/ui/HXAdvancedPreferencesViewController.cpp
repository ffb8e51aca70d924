/*
 * Shows and edits the advanced encoding settings: an automatic switch and three combo boxes for
 * video size, frame rate and scaling quality. The combo boxes are filled once from the settings'
 * selectable lists, and each handler maps the chosen index back into the same list. Property
 * observers on the four settings queue reload on the main queue, which pushes the stored values
 * into the controls under the reloading_ flag and disables the combo boxes while automatic is on.
 */
#include "app/ui/HXAdvancedPreferencesViewController.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/HXAdvancedSettings.h"
#include "foundation/HXSettings.h"
#include "foundation/HXSystemProfileUtils.h"
#include "foundation/ui/HXAlertUtils.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"

HXAdvancedPreferencesViewController::HXAdvancedPreferencesViewController(HXSettings& settings, QWidget* parent)
    : HXViewController("HXAdvancedPreferencesViewController", parent), settings_(settings) {
  setMinimumSize(520, 260);
  auto* layout = new QVBoxLayout(this);
  automatic_ = new QCheckBox("Choose video process settings automatically", this);
  automatic_->setObjectName("enableAutomaticEncodingSettings");
  layout->addWidget(automatic_);
  auto* form = new QFormLayout();
  sizes_ = new QComboBox(this);
  sizes_->setObjectName("selectedVideoSize");
  rates_ = new QComboBox(this);
  rates_->setObjectName("selectedFrameRate");
  qualities_ = new QComboBox(this);
  qualities_->setObjectName("selectedScalingQuality");
  form->addRow("Video Size", sizes_);
  form->addRow("Frame Rate", rates_);
  form->addRow("Scaling Quality", qualities_);
  layout->addLayout(form);
  auto* buttons = new QHBoxLayout();
  moreInfo_ = new QPushButton("More Info...", this);
  restore_ = new QPushButton("Restore Defaults", this);
  restore_->setObjectName("restoreDefaultsButton");
  buttons->addWidget(moreInfo_);
  buttons->addStretch(1);
  buttons->addWidget(restore_);
  layout->addLayout(buttons);
  layout->addStretch(1);

  // Item i of each combo box stands for entry i of the matching selectable list, and the activated
  // handlers rely on that.
  auto& advanced = advancedSettings();
  for (const auto& size : advanced.selectableVideoSizes())
    sizes_->addItem(QString("%1 x %2").arg(size.width()).arg(size.height()));
  for (float rate : advanced.selectableFrameRates()) rates_->addItem(QString::number(rate));
  for (const auto& quality : advanced.selectableScalingQualities())
    qualities_->addItem(QString::fromStdString(quality.stringValue()));

  // Only the checkbox needs the reloading_ guard; QComboBox::activated is emitted only for user
  // choices, so reload's setCurrentIndex calls do not reach the setters.
  connect(automatic_, &QCheckBox::toggled, this, [this](bool on) {
    if (!reloading_) advancedSettings().setEnableAutomaticEncodingSettings(on);
  });
  connect(sizes_, qOverload<int>(&QComboBox::activated), this, [this](int i) {
    const auto& list = advancedSettings().selectableVideoSizes();
    // The bounds test drops -1 and any index past the list.
    if (i >= 0 && i < static_cast<int>(list.size())) advancedSettings().setSelectedVideoSize(list[i]);
  });
  connect(rates_, qOverload<int>(&QComboBox::activated), this, [this](int i) {
    const auto& list = advancedSettings().selectableFrameRates();
    if (i >= 0 && i < static_cast<int>(list.size())) advancedSettings().setSelectedFrameRate(list[i]);
  });
  connect(qualities_, qOverload<int>(&QComboBox::activated), this, [this](int i) {
    const auto& list = advancedSettings().selectableScalingQualities();
    if (i >= 0 && i < static_cast<int>(list.size())) advancedSettings().setSelectedScalingQuality(list[i]);
  });
  connect(restore_, &QPushButton::clicked, this, [this] { restoreDefaultsButtonPressed(); });
  connect(moreInfo_, &QPushButton::clicked, this, [this] { moreInfoButtonPressed(); });

  // Each observer queues a reload on the main queue, and the QPointer drops it after the pane is
  // destroyed.
  QPointer<HXAdvancedPreferencesViewController> self(this);
  for (const char* property :
       {"enableAutomaticEncodingSettings", "selectedScalingQuality", "selectedVideoSize", "selectedFrameRate"})
    tokens_.push_back(advanced.addPropertyObserver(property, [self] {
      DispatchQueue::main()->async([self] {
        if (self) self->reload();
      });
    }));
  reload();
}

HXAdvancedPreferencesViewController::~HXAdvancedPreferencesViewController() {
  // The tokens collected in the constructor are released here, so no observer outlives the pane.
  for (auto token : tokens_) advancedSettings().removePropertyObserver(token);
}

HXAdvancedSettings& HXAdvancedPreferencesViewController::advancedSettings() const { return settings_.advanced(); }

void HXAdvancedPreferencesViewController::reload() {
  reloading_ = true;
  auto& advanced = advancedSettings();
  const bool automatic = advanced.enableAutomaticEncodingSettings();
  automatic_->setChecked(automatic);
  const auto size = advanced.selectedVideoSize();
  const auto& sizes = advanced.selectableVideoSizes();
  // Matched by width and height; if nothing matches, the combo box keeps whatever index it had.
  for (size_t i = 0; i < sizes.size(); ++i)
    if (sizes[i].width() == size.width() && sizes[i].height() == size.height()) sizes_->setCurrentIndex(int(i));
  const auto& rates = advanced.selectableFrameRates();
  for (size_t i = 0; i < rates.size(); ++i)
    if (rates[i] == advanced.selectedFrameRate()) rates_->setCurrentIndex(int(i));
  const auto& qualities = advanced.selectableScalingQualities();
  for (size_t i = 0; i < qualities.size(); ++i)
    if (qualities[i].scalingValue() == advanced.selectedScalingQuality().scalingValue())
      qualities_->setCurrentIndex(int(i));
  // Automatic mode locks the three combo boxes; turning it off re-enables them on the next reload.
  for (QComboBox* c : {sizes_, rates_, qualities_}) c->setEnabled(!automatic);
  reloading_ = false;
}

void HXAdvancedPreferencesViewController::restoreDefaultsButtonPressed() {
  HXLogInfo("Restore defaults button pressed");
  // Only the automatic switch is set; the property observer then reloads the controls.
  advancedSettings().setEnableAutomaticEncodingSettings(true);
}

void HXAdvancedPreferencesViewController::moreInfoButtonPressed() {
  auto profile = HXSystemProfileUtils::sharedManager();
  // Without a profile manager the alert shows an empty details text.
  HXAlertUtils::alert(window(), "Video process settings are based on:", profile ? profile->systemProfileString() : "");
}
