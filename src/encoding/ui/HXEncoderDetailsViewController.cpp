/*
 * Builds a form of six numeric fields, a summary line and Customize, Delete and Save buttons, then
 * shows whichever preset setEncoderConfig hands it. Each editable field, when editing finishes or
 * customization is toggled, goes through validate, which clamps the typed value and writes it
 * straight into the shared preset object. Save marks that same object as custom and stores it
 * through store_, and Delete removes it. After either one, the chooser set with setDelegate is
 * asked to reload its list. Without a preset, validate, Save and Delete do nothing.
 */
#include "encoding/ui/HXEncoderDetailsViewController.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUuid>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "encoding/HXEncoderConfigManager.h"
#include "encoding/ui/HXEncoderConfigViewController.h"
#include "foundation/HXEncoderConfig.h"
#include "foundation/HXSettings.h"
#include "platform/Log.h"

namespace {

// Lower size bounds used by validate. A typed width or height at or below these becomes the bound.
constexpr int kMinWidth = 160;
constexpr int kMinHeight = 90;
// A key-frame interval of 0 or less makes every frame a key frame.
constexpr double kMinKeyFrameInterval = 1.0;
// Upper bound for the key-frame interval in seconds. Together with the minimum it gives the clamp
// range in validate.
constexpr double kMaxKeyFrameInterval = 10.0;

// The leading number of a text, 0 when it has none (thousands separators removed).
double numberOf(const QString& text) {
  // Commas are stripped before parsing, so "2,500 kb/s" reads as 2500. Text with no leading
  // number, or with an infinite or NaN value, gives 0.
  std::string s = text.toStdString();
  s.erase(std::remove(s.begin(), s.end(), ','), s.end());
  const char* begin = s.c_str();
  char* end = nullptr;
  const double value = std::strtod(begin, &end);
  return end == begin || !std::isfinite(value) ? 0.0 : value;
}

// fmt's "{}" prints the shortest text that reads back to the same double, so a rate of 29.97 shows
// as "29.97" and not as a long expansion.
QString numberText(double value) { return QString::fromStdString(fmt::format("{}", value)); }

}  // namespace

HXEncoderDetailsViewController::HXEncoderDetailsViewController(HXEncoderConfigManager& store, HXSettings& settings,
                                                               QWidget* parent)
    : HXViewController("HXEncoderDetailsViewController", parent), store_(store), settings_(settings) {
  auto* form = new QFormLayout();
  // Each row's QLineEdit gets an object name as well as a label, so it can be found by name.
  const auto field = [&](const char* label, const char* name) {
    auto* edit = new QLineEdit(this);
    edit->setObjectName(name);
    form->addRow(label, edit);
    return edit;
  };
  videoBitrateTF_ = field("Video bitrate (kb/s)", "videoBitrateTF");
  videoWidthTF_ = field("Width", "videoWidthTF");
  videoHeightTF_ = field("Height", "videoHeightTF");
  keyFrameTF_ = field("Key-frame interval (s)", "keyFrameTF");
  frameRateTF_ = field("Frame rate", "frameRateTF");
  audioChannelsTF_ = field("Audio channels", "audioChannelsTF");
  // Audio channels are only displayed. The field is left out of the validate wiring and the
  // customization loop, so it is never edited or applied.
  audioChannelsTF_->setReadOnly(true);
  summaryLabel_ = new QLabel(this);
  summaryLabel_->setWordWrap(true);
  customizeButton_ = new QPushButton("Customize", this);
  saveButton_ = new QPushButton("Save", this);
  removeButton_ = new QPushButton("Delete", this);
  auto* buttons = new QHBoxLayout();
  buttons->addWidget(customizeButton_);
  buttons->addStretch();
  buttons->addWidget(removeButton_);
  buttons->addWidget(saveButton_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(summaryLabel_);
  layout->addLayout(buttons);

  // Every finished edit is clamped and written into the preset at once, not only on Save.
  for (QLineEdit* edit : {videoBitrateTF_, videoHeightTF_, videoWidthTF_, keyFrameTF_, frameRateTF_})
    connect(edit, &QLineEdit::editingFinished, this, [this, edit] { validate(edit); });
  connect(customizeButton_, &QPushButton::clicked, this, [this] { setCustomizationEnabled(true); });
  connect(saveButton_, &QPushButton::clicked, this, &HXEncoderDetailsViewController::saveButtonPressed);
  connect(removeButton_, &QPushButton::clicked, this, &HXEncoderDetailsViewController::removeButtonPressed);
  // Starts locked. The validate calls made here return early because no preset is set yet.
  setCustomizationEnabled(false);
}

void HXEncoderDetailsViewController::setEncoderConfig(std::shared_ptr<HXEncoderConfig> config) {
  encoderConfig_ = std::move(config);
  // The name is taken only when descript() holds a string. Otherwise it is empty and Save builds a
  // description from size and bitrate. This replaces any name set earlier with
  // setCustomPresetName.
  customPresetName_ = encoderConfig_ && encoderConfig_->descript().is_string()
                          ? encoderConfig_->descript().get<std::string>()
                          : std::string();
  showConfig();
}

void HXEncoderDetailsViewController::showConfig() {
  const bool has = encoderConfig_ != nullptr;
  // Fields are cleared first, so a null preset leaves them all empty.
  for (QLineEdit* edit : {videoBitrateTF_, videoWidthTF_, videoHeightTF_, keyFrameTF_, frameRateTF_, audioChannelsTF_})
    edit->clear();
  // Delete is offered only for custom presets, while Save needs just some preset.
  removeButton_->setEnabled(has && encoderConfig_->isCustom());
  saveButton_->setEnabled(has);
  if (!has) {
    summaryLabel_->clear();
    return;
  }
  const HXEncoderConfig& c = *encoderConfig_;
  // Shown in kb/s, truncated: 2,500,999 b/s displays as 2500.
  videoBitrateTF_->setText(
      QString::number(static_cast<long long>(HXEncoderConfig::doubleValue(c.recommendedBitrate()) / 1000)));
  videoWidthTF_->setText(numberText(HXEncoderConfig::doubleValue(c.width())));
  videoHeightTF_->setText(numberText(HXEncoderConfig::doubleValue(c.height())));
  keyFrameTF_->setText(numberText(HXEncoderConfig::doubleValue(c.keyFrameInterval())));
  frameRateTF_->setText(numberText(HXEncoderConfig::doubleValue(c.frameRate())));
  audioChannelsTF_->setText(numberText(HXEncoderConfig::doubleValue(c.audioChannels())));
  summaryLabel_->setText(QString::fromStdString(
      fmt::format("{} {} {} · {} {} Hz", HXEncoderConfig::textForm(c.codec()), HXEncoderConfig::textForm(c.codecProfile()),
                  HXEncoderConfig::textForm(c.codecLevel()), HXEncoderConfig::textForm(c.audioCodec()),
                  HXEncoderConfig::textForm(c.audioSampleRate()))));
}

void HXEncoderDetailsViewController::setCustomizationEnabled(bool enabled) {
  customizationEnabled_ = enabled;
  // Each field is validated before its read-only state changes. Turning customization off
  // therefore applies whatever is still typed, and turning it on rewrites the fields with their
  // clamped values.
  for (QLineEdit* edit : {videoBitrateTF_, videoHeightTF_, videoWidthTF_, keyFrameTF_, frameRateTF_}) {
    validate(edit);
    edit->setReadOnly(!enabled);
    edit->setFrame(enabled);
  }
}

void HXEncoderDetailsViewController::validate(QLineEdit* field) {
  if (!encoderConfig_ || !field) return;
  HXEncoderConfig& c = *encoderConfig_;
  const double value = numberOf(field->text());
  // A configured maximum of 0 or less is treated below as no upper limit for that dimension.
  const HXSize limit = settings_.configuredMaxVideoSize();
  if (field == videoBitrateTF_) {
    // Typed in kb/s and stored in b/s, with the fraction dropped. "2500.7" becomes 2,500,000, then
    // it is clamped to the store's min and max bitrate. The field shows the applied value again in
    // kb/s.
    double bitrate = std::trunc(value) * 1000.0;
    if (bitrate > store_.maxBitrate())
      bitrate = store_.maxBitrate();
    else if (bitrate < store_.minBitrate())
      bitrate = store_.minBitrate();
    const auto applied = static_cast<int64_t>(bitrate);
    c.setRecommendedBitrate(applied);
    HXLogInfo("new bitrate = {}", applied);
    field->setText(QString::number(static_cast<long long>(applied / 1000)));
  } else if (field == videoWidthTF_ || field == videoHeightTF_) {
    const bool isWidth = field == videoWidthTF_;
    const int maximum = isWidth ? limit.width() : limit.height();
    const int minimum = isWidth ? kMinWidth : kMinHeight;
    // Example: height "0" becomes 90, and width "5000" with a configured limit of 1920 becomes
    // 1920.
    double size = std::trunc(value);
    if (maximum > 0 && size > maximum)
      size = maximum;
    else if (size <= minimum)
      size = minimum;
    const auto applied = static_cast<int64_t>(size);
    if (isWidth)
      c.setWidth(applied);
    else
      c.setHeight(applied);
    field->setText(QString::number(static_cast<long long>(applied)));
  } else if (field == keyFrameTF_) {
    // Unparsable text reads as 0 and so becomes 1, while "12.5" becomes 10.
    const double interval = std::clamp(value, kMinKeyFrameInterval, kMaxKeyFrameInterval);
    c.setKeyFrameInterval(interval);
    field->setText(numberText(interval));
  } else if (field == frameRateTF_) {
    // Snaps to one of three rates: 59 or more gives 60, 15 or less gives 15, and anything between
    // gives 30, so 25 and 24 both become 30.
    const int rate = value >= 59 ? 60 : value <= 15 ? 15 : 30;
    c.setFrameRate(rate);
    field->setText(QString::number(rate));
  }
}

void HXEncoderDetailsViewController::saveButtonPressed() {
  if (!encoderConfig_) return;
  // Locking runs validate on every editable field, so text typed but not yet committed is applied
  // before saving.
  setCustomizationEnabled(false);
  // The chooser reselects during the save: keep the saved preset alive.
  const std::shared_ptr<HXEncoderConfig> config = encoderConfig_;
  HXEncoderConfig& c = *config;
  const double recommended = HXEncoderConfig::doubleValue(c.recommendedBitrate());
  const auto height = HXEncoderConfig::integerValue(c.height());
  std::string description;
  // The check is case-insensitive. "Night Show" is saved as "Night Show - (Custom)", while "My
  // CUSTOM 720" is kept unchanged.
  if (!customPresetName_.empty()) {
    std::string lower = customPresetName_;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
    description = lower.find("custom") == std::string::npos ? customPresetName_ + " - (Custom)" : customPresetName_;
  } else {
    // A recommended bitrate of 2,500,000 at 1280×720 gives "1280 x 720 @ 2.50 Mbps - (Custom)".
    description = fmt::format("{} x {} @ {:0.2f} Mbps - (Custom)", HXEncoderConfig::integerValue(c.width()), height,
                              recommended / 1000000.0);
  }
  c.setDescript(description);
  // The name comes from the height alone, so 720 gives "720p".
  c.setName(fmt::format("{}p", height));
  // Every save assigns a fresh upper-case identifier without braces.
  c.setUuid(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString());
  // The bitrate range is half to double the recommended rate. For 2,500,001 that gives a minimum
  // of 1,250,000 (floored) and a maximum of 5,000,002.
  c.setMinBitrate(static_cast<int64_t>(std::floor(recommended / 2)));
  c.setMaxBitrate(static_cast<int64_t>(recommended * 2));
  c.setIsCustom(true);
  store_.saveCustomConfig(c);
  // One past the last preset: the chooser shows its first preset.
  if (delegate_) delegate_->reloadPresets(delegate_->presetCount());
}

void HXEncoderDetailsViewController::removeButtonPressed() {
  if (!encoderConfig_) return;
  // This copy keeps the preset alive while the store deletes it and the chooser reselects.
  const std::shared_ptr<HXEncoderConfig> config = encoderConfig_;
  store_.deleteCustomConfig(*config);
  // Index 0 makes the chooser show its first preset after the deletion.
  if (delegate_) delegate_->reloadPresets(0);
}
