/*
 * Wraps one cloud broadcast: a details record plus an optional start answer, from which the title,
 * protocol, feature flags and test mode are worked out again on every call rather than cached. The
 * renditions (the profile dictionary, the highest-bitrate profile and its name, all set through
 * base-class setters) are rebuilt whenever updateDetails or updateStartInfo runs. A rebuild clears
 * them, converts each NZProfiles in list order into an HXEncoderConfig, and adds each one while
 * tracking the highest recommended bitrate. An audio-only broadcast then collapses to a single
 * override rendition. startInfo_ and the section flag sit under mutex_, while details_ does its
 * own locking.
 */
#include "cloud/NZBroadcast.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>

#include "cloud/NZBroadcastDetails.h"
#include "cloud/NZFeatures.h"
#include "cloud/NZProfiles.h"
#include "cloud/NZRTMPProperties.h"
#include "cloud/NZSectionInfo.h"
#include "cloud/NZStartInfo.h"
#include "cloud/NZStreamInfo.h"
#include "foundation/HXEncoderConfig.h"
#include "platform/Log.h"

// details_ is built from a null JSON value, so it is a record from construction on and every
// accessor below can dereference it without a check.
NZBroadcast::NZBroadcast() : details_(NZBroadcastDetails::create(nullptr)) {}

std::shared_ptr<NZBroadcast> NZBroadcast::createWithDetails(const nlohmann::json& details) {
  auto broadcast = std::make_shared<NZBroadcast>();
  broadcast->details_->updateWithDictionary(details);
  return broadcast;
}

nlohmann::json NZBroadcast::identifier() const { return details_->identifier(); }

// With a section and the flag set, the section title is upper-cased and put in front, and a
// missing part prints as "(null)": section "news" with title "Live" gives "[NEWS] - Live".
// Otherwise the details' title is returned unchanged, which may be empty.
std::optional<std::string> NZBroadcast::title() const {
  const auto title = NZBaseDictionary::stringValue(details_->title());
  const auto section = details_->section();
  if (section && displaySectionWithTitle()) {
    std::string upper = NZBaseDictionary::stringValue(section->title()).value_or("(null)");
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return fmt::format("[{}] - {}", upper, title.value_or("(null)"));
  }
  return title;
}

// The test is a substring match, so "rtmp" and "rtmps" both give kProtocolRTMP and anything else,
// such as "chunks", gives kProtocolCloudChunks. A start answer with no stream info is handled like
// one whose protocol is missing.
int32_t NZBroadcast::protocol() const {
  const auto start = startInfo();
  if (!start) return kProtocolNone;
  const auto stream = start->streamInfo();
  const auto text = stream ? NZBaseDictionary::stringValue(stream->protocol()) : std::nullopt;
  if (!text) {
    HXLogWarning("Stream start answer names no stream protocol; streaming over RTMP");
    return kProtocolRTMP;
  }
  return text->find("rtmp") != std::string::npos ? kProtocolRTMP : kProtocolCloudChunks;
}

bool NZBroadcast::configuredForCC() const {
  const auto f = details_->features();
  return f && NZBaseDictionary::boolValue(f->use_closed_captioning());
}

bool NZBroadcast::isAudioOnly() const {
  const auto f = details_->features();
  return f && NZBaseDictionary::boolValue(f->audio_only());
}

// The JSON value is compared with string literals, so a non-string test_mode such as true or 1
// gives 0.
int32_t NZBroadcast::testMode() const {
  const auto f = details_->features();
  if (!f) return 0;
  const nlohmann::json mode = f->test_mode();
  if (mode == "enabled") return 1;
  if (mode == "forced") return 2;
  return 0;
}

std::shared_ptr<NZStartInfo> NZBroadcast::startInfo() const {
  MutexLock lock(mutex_);
  return startInfo_;
}

// The URL is read before the lock is taken and setUrl runs after it is released, so mutex_ is held
// only for the field write. A null answer, or one without RTMP info, resets url() to an empty
// HXUrl.
void NZBroadcast::setStartInfo(std::shared_ptr<NZStartInfo> startInfo) {
  std::string url;
  if (startInfo && startInfo->streamInfo() && startInfo->streamInfo()->rtmpInfo())
    url = NZBaseDictionary::stringValue(startInfo->streamInfo()->rtmpInfo()->streamURL()).value_or("");
  {
    MutexLock lock(mutex_);
    startInfo_ = std::move(startInfo);
  }
  setUrl(HXUrl(url));
}

bool NZBroadcast::displaySectionWithTitle() const {
  MutexLock lock(mutex_);
  return displaySectionWithTitle_;
}

void NZBroadcast::setDisplaySectionWithTitle(bool v) {
  {
    MutexLock lock(mutex_);
    displaySectionWithTitle_ = v;
  }
  // The notification is sent outside the lock: a listener that calls title() synchronously takes
  // mutex_ again through displaySectionWithTitle().
  notifyPropertyChanged("title");
}

// The value is divided by 1000 as a float and "Mbps" is used only above 1000. For example, 2500000
// gives "2.5 Mbps", 800000 gives "800 Kbps", and exactly 1000000 stays "1000 Kbps".
std::string NZBroadcast::rateText(const nlohmann::json& bitsPerSecond) {
  const float k = static_cast<float>(NZBaseDictionary::integerValue(bitsPerSecond)) / 1000.0f;
  if (k > 1000) return fmt::format("{:.1f} Mbps", k / 1000);
  return fmt::format("{} Kbps", static_cast<long>(std::lround(k)));
}

// Only size, bitrates, frame rate, codec profile and level come from the platform profile. The
// codecs (h264 and aac at 48000 Hz), a key frame interval of 1, no B-frames and a minimum bitrate
// of 0 are fixed. The maximum and recommended bitrates are both set to the video bitrate, and the
// description reads like "1280 x 720 @ 2.5 Mbps".
std::shared_ptr<HXEncoderConfig> NZBroadcast::convertNZProfileToEncoderConfig(const NZProfiles& p) {
  auto c = std::make_shared<HXEncoderConfig>();
  c->setName(p.short_name());
  c->setWidth(p.width());
  c->setHeight(p.height());
  c->setMaxBitrate(p.video_bitrate());
  c->setMinBitrate(0);
  c->setRecommendedBitrate(p.video_bitrate());
  c->setFrameRate(p.video_frame_rate());
  c->setCodec("h264");
  c->setCodecProfile(p.video_profile());
  c->setCodecLevel(p.video_level());
  c->setKeyFrameInterval(1);
  c->setAudioCodec("aac");
  c->setAudioSampleRate(48000);
  c->setAudioBitrate(p.audio_bitrate());
  c->setBFrames(0);
  c->setDescript(fmt::format("{} x {} @ {}", NZBaseDictionary::describe(p.width()),
                             NZBaseDictionary::describe(p.height()), rateText(c->recommendedBitrate())));
  return c;
}

// The dictionary is copied, changed and set back as a whole, and an entry with the same name is
// replaced. The maximum moves only on a strictly greater recommended bitrate, so on a tie the
// profile added first stays the maximum.
void NZBroadcast::addEncoderProfile(const std::shared_ptr<HXEncoderConfig>& config) {
  if (!config) return;
  ProfileMap profiles = profileDictionary();
  profiles[config->nameString()] = config;
  setProfileDictionary(std::move(profiles));
  const auto current = maxBitrateEncoderProfile();
  if (!current || HXEncoderConfig::integerValue(config->recommendedBitrate()) >
                      HXEncoderConfig::integerValue(current->recommendedBitrate())) {
    setMaxBitrateEncoderProfile(config);
    setMaxBitrateProfileName(config->nameString());
  }
}

void NZBroadcast::rebuildProfiles(const std::vector<std::shared_ptr<NZProfiles>>& profiles) {
  // Every rebuild starts from an empty set, so a rendition the platform dropped does
  // not linger and a maximum profile always belongs to the current set.
  setProfileDictionary({});
  setMaxBitrateEncoderProfile(nullptr);
  setMaxBitrateProfileName(std::nullopt);
  // Encoder indices follow the order of the platform's list, starting at 0.
  int32_t index = 0;
  for (const auto& profile : profiles) {
    auto config = convertNZProfileToEncoderConfig(*profile);
    config->setEncoderIndex(index++);
    addEncoderProfile(config);
  }
  // This runs after all profiles are added, because the override works on the highest-bitrate
  // profile chosen here.
  if (isAudioOnly()) audioOnlyOverride();
}

// Listeners for the title are told before the renditions are rebuilt. The profiles come from the
// details just refreshed.
void NZBroadcast::updateDetails(const nlohmann::json& details) {
  details_->updateWithDictionary(details);
  notifyPropertyChanged("title");
  const auto profiles = details_->profiles();
  HXLogInfo("Broadcast details: {} audio only: {}", details_->FilteredDebugString(),
            isAudioOnly() ? "YES" : "NO");
  rebuildProfiles(profiles);
}

// A start answer that cannot be built still clears the stored start info and the URL, and the
// rebuild then leaves no renditions.
void NZBroadcast::updateStartInfo(const nlohmann::json& startObject) {
  auto start = NZStartInfo::create(startObject);
  const auto profiles = start ? start->profiles() : std::vector<std::shared_ptr<NZProfiles>>{};
  setStartInfo(std::move(start));
  rebuildProfiles(profiles);
}

// The chosen profile object is changed in place and kept with its encoder index. A width of 0 gets
// 640 x 360 so the overlay has a frame. It is then added back into an emptied dictionary, so it
// becomes the only rendition and also the maximum.
void NZBroadcast::audioOnlyOverride() {
  const auto p = maxBitrateEncoderProfile();
  if (!p) {
    HXLogWarning("Audio only broadcast without any profile; nothing to override");
    return;
  }
  if (HXEncoderConfig::integerValue(p->width()) == 0) {
    p->setWidth(640);
    p->setHeight(360);
  }
  p->setRecommendedBitrate(500000);
  p->setMinBitrate(40000);
  p->setMaxBitrate(500000);
  p->setFrameRate(15);
  p->setDescript("Audio w/Video Overlay");
  p->setShouldMonitorBitrate(false);
  setProfileDictionary({});
  setMaxBitrateEncoderProfile(nullptr);
  setMaxBitrateProfileName(std::nullopt);
  addEncoderProfile(p);
}
