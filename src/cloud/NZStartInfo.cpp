/*
 * Parses the answer to a broadcast start into its child lists, stream info and timing values, and
 * renders it as log text. create() also finds the highest video bitrate among the profiles, and
 * highestProfile() later uses that bitrate to pick the profile back out. The raw object is kept in
 * baseDict_ so profileJSON() can return the profiles exactly as they were sent.
 */
#include "cloud/NZStartInfo.h"

#include <fmt/format.h>

#include "cloud/NZAWSProperties.h"
#include "cloud/NZBaseDictionary.h"
#include "cloud/NZFTPProperties.h"
#include "cloud/NZMasterIndexInfo.h"
#include "cloud/NZPreviewSets.h"
#include "cloud/NZProfiles.h"
#include "cloud/NZRTMPProperties.h"
#include "cloud/NZStreamInfo.h"

namespace {
// Joins the descriptions with newlines and adds no trailing one; an empty list gives an empty
// string.
template <class List>
std::string joinDescriptions(const List& list) {
  std::string out;
  for (const auto& entry : list) {
    if (!out.empty()) out += "\n";
    out += entry->description();
  }
  return out;
}
}  // namespace

std::shared_ptr<NZStartInfo> NZStartInfo::create(const nlohmann::json& s) {
  if (!s.is_object()) return nullptr;
  auto r = std::make_shared<NZStartInfo>();
  const auto take = [&](const char* key) { return s.value(key, nlohmann::json()); };
  r->baseDict_ = s;
  r->masterIndexes_ = NZMasterIndexInfo::listFrom(take("master_indexes"));
  r->previewSets_ = NZPreviewSets::listFrom(take("preview_sets"));
  // Keeps the first profile with the strictly largest video bitrate. For 800000 "low", 2500000
  // "high" and 2500000 "hd", maxBR_ ends at 2500000 and maxShortName_ at "high". Bitrates above
  // INT32_MAX are skipped because maxBR_ is int32_t. Because maxBR_ starts at 0, a list with no
  // positive bitrate leaves the name empty.
  for (auto& profile : NZProfiles::listFrom(take("profiles"))) {
    const int64_t bitrate = NZBaseDictionary::integerValue(profile->video_bitrate());
    if (bitrate > r->maxBR_ && bitrate <= INT32_MAX) {
      r->maxBR_ = static_cast<int32_t>(bitrate);
      r->maxShortName_ = NZBaseDictionary::stringValue(profile->short_name()).value_or("");
    }
    r->profiles_.push_back(std::move(profile));
  }
  // Read before the stream info because NZStreamInfo::create uses it to choose the test or live
  // RTMP URL.
  r->streamHasTestMode_ = NZBaseDictionary::boolValue(take("StreamStartedWithTestMode"));
  r->streamInfo_ = NZStreamInfo::create(take("stream"), r->streamHasTestMode_);
  r->resumeTime_ = take("time");
  r->goLiveTime_ = take("live_time");
  r->forcedAdDetails_ = take("forced_ad_breaks");
  return r;
}

std::shared_ptr<NZProfiles> NZStartInfo::highestProfile() const {
  // Matches on both name and bitrate. When no positive bitrate was found, this returns the first
  // profile whose name reads as empty and whose bitrate is 0.
  for (const auto& p : profiles_) {
    if (NZBaseDictionary::stringValue(p->short_name()).value_or("") == maxShortName_ &&
        NZBaseDictionary::integerValue(p->video_bitrate()) == maxBR_)
      return p;
  }
  return nullptr;
}

// Empty when there are no profiles, unlike toString(), which always prints the profile line.
std::string NZStartInfo::profileString() const {
  if (profiles_.empty()) return "";
  return fmt::format("Streaming Profiles: {}\n", joinDescriptions(profiles_));
}

// Returns the raw "profiles" value as JSON text, including entries that listFrom() skipped; empty
// when the key is absent or null.
std::string NZStartInfo::profileJSON() const {
  const auto it = baseDict_.find("profiles");
  if (it == baseDict_.end() || it->is_null()) return "";
  return it->dump();
}

std::string NZStartInfo::toString() const {
  using NZB = NZBaseDictionary;
  std::string out = "Stream started with CMS\n";
  if (!resumeTime_.is_null()) out += fmt::format("Resume Time:{}\n", NZB::describeForLog(resumeTime_));
  if (!goLiveTime_.is_null()) out += fmt::format("Go Live Time: {}\n", NZB::describeForLog(goLiveTime_));
  out += fmt::format("Streaming Profile: {}\n", joinDescriptions(profiles_));
  out += fmt::format("Preview Sets: {}\n", joinDescriptions(previewSets_));
  out += fmt::format("Master Indices: {}\n", joinDescriptions(masterIndexes_));
  if (!streamInfo_) return out;
  const NZStreamInfo& s = *streamInfo_;
  out += "Stream Params -> ";
  // A non-null RTMP URL is printed in place of the protocol and keep-alive lines. The uploader
  // lines below are added either way, each only when present.
  if (s.rtmpInfo() && !s.rtmpInfo()->streamURL().is_null()) {
    out += fmt::format("\nStream URL: {}", NZB::describeForLog(s.rtmpInfo()->streamURL(), true));
  } else {
    out += fmt::format("\nprotocol: {}\nkeepalive: {}\nka_interval: {}\ntsDuration: {}\n",
                       NZB::describeForLog(s.protocol()), NZB::describeForLog(s.keepAlive()),
                       NZB::describeForLog(s.keepAliveInterval()), NZB::describeForLog(s.tsDuration()));
  }
  if (!s.chunkBaseURL().is_null()) out += fmt::format("\nBase URL: {}\n", NZB::describeForLog(s.chunkBaseURL()));
  if (const auto& f = s.chunkFTP())
    out += fmt::format("\nChunk Uploader protocol: {}\nhost: {}\npath: {}\n", NZB::describeForLog(f->protocol()),
                       NZB::describeForLog(f->host()), NZB::describeForLog(f->path()));
  if (const auto& a = s.chunkS3())
    out += fmt::format("\nChunk Uploader protocol: {}\nbucket: {}\npath: {}\n", NZB::describeForLog(a->protocol()),
                       NZB::describeForLog(a->bucket()), NZB::describeForLog(a->path()));
  if (const auto& f = s.indexFTP())
    out += fmt::format("\nIndex Uploader protocol: {}\nhost: {}\npath: {}\n", NZB::describeForLog(f->protocol()),
                       NZB::describeForLog(f->host()), NZB::describeForLog(f->path()));
  return out;
}
