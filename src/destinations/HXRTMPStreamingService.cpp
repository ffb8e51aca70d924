/*
 * Keeps the operator's custom broadcasts for each signed-in user. The records are stored as JSON
 * text in the user defaults under "<prefix>.<user name>". The passwords go to the keychain, with
 * the prefix as service and the broadcast identifier as account. Loading parses the text, moves
 * any clear-text password into the keychain and rewrites the text. It then builds HXRtmpBroadcast
 * objects with their passwords filled back in, and saveLocked does the reverse. Add and remove
 * start from the list the base holds and save under storeMutex_. Window commands run later on the
 * main queue and look up the windows only then.
 */
#include "destinations/HXRTMPStreamingService.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "destinations/HXRtmpBroadcast.h"
#include "destinations/HXRtmpBroadcastWindows.h"
#include "destinations/HXStreamingServiceManager.h"
#include "foundation/HXSettings.h"
#include "foundation/HXUtils.h"
#include "platform/JsonParse.h"
#include "platform/Keychain.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "transport/Recorder.h"

namespace {

// Operator text may hold invalid UTF-8; it is replaced rather than refused.
std::string jsonText(const nlohmann::json& value) {
  // Compact output with no indentation. The replace handler writes U+FFFD for invalid UTF-8 bytes
  // instead of throwing, so one bad title cannot stop a save.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<std::string> recordIdentifier(const nlohmann::json& record) {
  auto it = record.find(HXRtmpBroadcast::kIdentifierKey);
  // A missing, non-string or empty identifier counts as none, so such a record has no keychain
  // account.
  if (it == record.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
  return it->get<std::string>();
}

bool sameIdentifier(const std::shared_ptr<HXRtmpBroadcast>& broadcast, const std::optional<std::string>& identifier) {
  // A missing side never matches, so an entry or broadcast without an identifier is never treated
  // as a duplicate.
  if (!broadcast || !identifier) return false;
  return broadcast->identifierString() == identifier;
}

}  // namespace

HXRTMPStreamingService::HXRTMPStreamingService(Environment environment)
    : HXStreamingService(std::move(environment)),
      presetName_(kDefaultPresetName),
      broadcastDefaultsKey_(kBroadcastDefaultsKey) {
  setType(kTypeGenericRTMP);
  setBroadcastManagementSupport(kBroadcastManagement);
}

HXRTMPStreamingService::HXRTMPStreamingService(Environment environment, int32_t type, std::string presetsName)
    : HXStreamingService(std::move(environment)),
      presetName_(std::move(presetsName)),
      broadcastDefaultsKey_(kStretchBroadcastDefaultsKey) {
  setType(type);
  setBroadcastManagementSupport(kBroadcastManagement);
}

HXRTMPStreamingService::~HXRTMPStreamingService() = default;

// --- Overrides.

void HXRTMPStreamingService::recorderStopAction() {
  HXStreamingService::recorderStopAction();
  // The flag is cleared before the window opens, so a later stop action does not offer it a second
  // time; an error stop never set it.
  if (recorder().recorderState() == Recorder::kStopped && showFinishBroadcast()) {
    setShowFinishBroadcast(false);
    finishBroadcast();
  }
}

void HXRTMPStreamingService::activateStreamingService() {
  HXStreamingService::activateStreamingService();
  // An empty update selects nothing and only reloads the stored list.
  updateBroadcasts({});
}

void HXRTMPStreamingService::deactivateStreamingService() {
  HXStreamingService::deactivateStreamingService();
  // The windows are looked up when the task runs on the main queue, so windows installed after the
  // call are still found.
  onMain([](HXStreamingService& service) {
    if (auto windows = static_cast<HXRTMPStreamingService&>(service).broadcastWindows()) windows->close();
  });
}

void HXRTMPStreamingService::createBroadcast() {
  onMain([](HXStreamingService& service) {
    auto windows = static_cast<HXRTMPStreamingService&>(service).broadcastWindows();
    if (!windows) {
      HXLogWarning("HXRTMPStreamingService::createBroadcast: No broadcast window available.");
      return;
    }
    windows->showCreateWindow();
  });
}

void HXRTMPStreamingService::editBroadcast() {
  withWindowsAndSelection("editBroadcast", [](HXRtmpBroadcastWindows& windows, std::shared_ptr<HXRtmpBroadcast> b) {
    windows.showEditWindow(std::move(b));
  });
}

void HXRTMPStreamingService::finishBroadcast() {
  withWindowsAndSelection("finishBroadcast", [](HXRtmpBroadcastWindows& windows, std::shared_ptr<HXRtmpBroadcast> b) {
    windows.showFinishWindowForBroadcast(std::move(b));
  });
}

void HXRTMPStreamingService::withWindowsAndSelection(
    const char* command, std::function<void(HXRtmpBroadcastWindows&, std::shared_ptr<HXRtmpBroadcast>)> show) {
  // The command text is captured as a pointer; both callers pass string literals, which outlive
  // the queued task.
  onMain([command, show = std::move(show)](HXStreamingService& service) {
    auto& self = static_cast<HXRTMPStreamingService&>(service);
    auto windows = self.broadcastWindows();
    if (!windows) {
      HXLogWarning("HXRTMPStreamingService::{}: No broadcast window available.", command);
      return;
    }
    // The selection is read when the task runs, not when it was queued.
    auto broadcast = self.selectedRtmpBroadcast();
    if (!broadcast) {
      HXLogWarning("HXRTMPStreamingService::{}: No broadcast selected.", command);
      return;
    }
    show(*windows, std::move(broadcast));
  });
}

void HXRTMPStreamingService::updateBroadcasts(const BroadcastUpdate& update) {
  // An explicit identifier wins. Otherwise the given broadcast's identifier is used, but only when
  // it is text.
  std::optional<std::string> wanted = update.identifier;
  if (!wanted && update.broadcast) {
    const nlohmann::json id = update.broadcast->identifier();
    if (id.is_string()) wanted = id.get<std::string>();
  }

  RtmpBroadcastList loaded = loadBroadcastsFromDefaults();
  if (wanted) {
    auto it = std::find_if(loaded.begin(), loaded.end(),
                           [&](const auto& broadcast) { return sameIdentifier(broadcast, wanted); });
    // While a stream is active the selection is left alone, so the streaming broadcast stays
    // selected. The selection is set before the list replaces the old one.
    if (it != loaded.end() && !manager().streamStateActive()) setSelectedBroadcast(*it);
  }
  setBroadcasts(BroadcastList(loaded.begin(), loaded.end()));
  HXLogInfo("UpdateBroadcasts returned [{}] broadcasts.", loaded.size());
}

void HXRTMPStreamingService::stopStreamingWithError(bool error) {
  // The flag is set before the base stop, so it is already in place when recorderStopAction checks
  // it.
  setShowFinishBroadcast(!error);
  HXStreamingService::stopStreamingWithError(error);
}

HXStreamingService::ServiceState HXRTMPStreamingService::serviceStateString() {
  // The base answers the offline case with the same text and colour.
  if (settings().currentSessionIsOffline()) return HXStreamingService::serviceStateString();
  setServiceStateColor(HXUtils::brandColor());
  return {"Ready to stream", HXUtils::brandColor()};
}

// --- The stored list.

std::string HXRTMPStreamingService::broadcastsStorageKey() const {
  // For example, user "ana" gives "<prefix>.ana", so each user has a separate list.
  return broadcastDefaultsKey_ + "." + settings().username();
}

HXRTMPStreamingService::RtmpBroadcastList HXRTMPStreamingService::loadBroadcastsFromDefaults() {
  // The whole read, including the migration rewrite, holds storeMutex_, so it cannot interleave
  // with a save of the same key.
  MutexLock lock(storeMutex_);
  const std::string key = broadcastsStorageKey();
  const nlohmann::json stored = userDefaults().objectForKey(key);
  // Nothing stored is the normal empty case and is not logged.
  if (stored.is_null()) return {};
  if (!stored.is_string()) {
    HXLogError("Stored broadcasts under [{}] are not text; none loaded.", key);
    return {};
  }
  nlohmann::json records = JsonParse::parse(stored.get_ref<const std::string&>());
  // On unreadable text an empty list comes back and the stored text is left as it was.
  if (records.is_discarded() || !records.is_array()) {
    HXLogError("Stored broadcasts under [{}] could not be read; none loaded.", key);
    return {};
  }
  // The text is rewritten only when migration changed it, and before the broadcasts are built from
  // the same, already changed records.
  if (migrateLegacyPasswordsLocked(records)) userDefaults().setObject(key, jsonText(records));

  HXEncoderConfigManager* store = encoderConfigManager();
  RtmpBroadcastList broadcasts;
  broadcasts.reserve(records.size());
  for (nlohmann::json& record : records) {
    if (!record.is_object()) {
      HXLogWarning("Stored broadcasts under [{}]: an entry that is not a record is skipped.", key);
      continue;
    }
    // A password that could not move to the keychain is still in the record.
    if (!record.contains(HXRtmpBroadcast::kPasswordKey)) {
      // Without an identifier there is no keychain account, and the broadcast is built with no
      // password.
      if (auto id = recordIdentifier(record)) {
        if (auto secret = keychain().password(broadcastDefaultsKey_, *id))
          record[HXRtmpBroadcast::kPasswordKey] = std::move(*secret);
      }
    }
    // Skipped non-record entries stay in the stored text; only the built list leaves them out.
    broadcasts.push_back(std::make_shared<HXRtmpBroadcast>(record, presetName_, store));
  }
  return broadcasts;
}

bool HXRTMPStreamingService::migrateLegacyPasswordsLocked(nlohmann::json& records) {
  bool changed = false;
  int moved = 0;
  for (nlohmann::json& record : records) {
    // Each record is handled alone: a failure on one does not stop the others.
    if (!record.is_object()) continue;
    auto it = record.find(HXRtmpBroadcast::kPasswordKey);
    if (it == record.end()) continue;
    // A non-string or empty password has nothing to move, so it is just dropped from the record.
    if (!it->is_string() || it->get_ref<const std::string&>().empty()) {
      record.erase(it);
      changed = true;
      continue;
    }
    std::optional<std::string> id = recordIdentifier(record);
    if (!id) {
      // The keychain item needs an account: give the record the identifier it lacks.
      id = HXSettings::UUIDString();
      // This new identifier stays in the record even if the keychain write below fails, because
      // changed is already true.
      record[HXRtmpBroadcast::kIdentifierKey] = *id;
      changed = true;
    }
    // The get cannot throw here, since the value was checked to be a non-empty string above.
    if (keychain().setPassword(broadcastDefaultsKey_, *id, record[HXRtmpBroadcast::kPasswordKey].get<std::string>())) {
      record.erase(HXRtmpBroadcast::kPasswordKey);
      changed = true;
      ++moved;
    } else {
      HXLogError("The password of stored broadcast [{}] could not be moved to the keychain; it stays stored.", *id);
    }
  }
  if (moved > 0) HXLogInfo("Moved the passwords of [{}] stored broadcasts to the keychain.", moved);
  return changed;
}

bool HXRTMPStreamingService::saveBroadcastsToDefaults(const RtmpBroadcastList& broadcasts) {
  MutexLock lock(storeMutex_);
  return saveLocked(broadcasts);
}

bool HXRTMPStreamingService::saveLocked(const RtmpBroadcastList& broadcasts) {
  // The records are written even when a keychain step fails; the failure only turns the result
  // false.
  bool ok = true;
  nlohmann::json records = nlohmann::json::array();
  for (const auto& broadcast : broadcasts) {
    if (!broadcast) continue;
    // toDict leaves out the password, so the stored text never carries it; a broadcast without an
    // identifier is still stored.
    records.push_back(broadcast->toDict());

    const std::string secret = broadcast->password().value_or("");
    const std::optional<std::string> id = broadcast->identifierString();
    if (!id || id->empty()) {
      if (!secret.empty()) {
        HXLogError("A broadcast without identifier cannot keep its password.");
        ok = false;
      }
      continue;
    }
    if (secret.empty()) {
      // The keychain call comes first in the expression, so it runs even after an earlier failure.
      ok = keychain().removePassword(broadcastDefaultsKey_, *id) && ok;
    } else if (keychain().password(broadcastDefaultsKey_, *id) != secret &&
               !keychain().setPassword(broadcastDefaultsKey_, *id, secret)) {
      HXLogError("The password of broadcast [{}] could not be stored in the keychain.", *id);
      ok = false;
    }
  }
  // The defaults write also runs first, so the list is stored even when ok is already false.
  return userDefaults().setObject(broadcastsStorageKey(), jsonText(records)) && ok;
}

bool HXRTMPStreamingService::addOrUpdateBroadcast(const std::shared_ptr<HXRtmpBroadcast>& broadcast) {
  if (!broadcast) return false;
  MutexLock lock(storeMutex_);
  const std::optional<std::string> id = broadcast->identifierString();
  // The list starts from the one the base holds, not from storage; that held list is not replaced
  // here.
  RtmpBroadcastList list = currentRtmpBroadcasts();
  // With no identifier nothing is removed, so the broadcast is just put in front.
  std::erase_if(list, [&](const auto& entry) { return sameIdentifier(entry, id); });
  list.insert(list.begin(), broadcast);
  return saveLocked(list);
}

bool HXRTMPStreamingService::removeBroadcast(const std::shared_ptr<HXRtmpBroadcast>& broadcast) {
  if (!broadcast) return false;
  MutexLock lock(storeMutex_);
  const std::optional<std::string> id = broadcast->identifierString();
  RtmpBroadcastList list = currentRtmpBroadcasts();
  std::erase_if(list, [&](const auto& entry) { return sameIdentifier(entry, id); });
  bool ok = saveLocked(list);
  // A keychain item is removed only when there is an identifier; the result is false if either
  // step failed.
  if (id && !id->empty()) ok = keychain().removePassword(broadcastDefaultsKey_, *id) && ok;
  return ok;
}

HXRTMPStreamingService::RtmpBroadcastList HXRTMPStreamingService::currentRtmpBroadcasts() const {
  RtmpBroadcastList list;
  if (auto current = broadcasts()) {
    for (const auto& broadcast : *current)
      if (auto rtmp = std::dynamic_pointer_cast<HXRtmpBroadcast>(broadcast)) list.push_back(std::move(rtmp));
  }
  return list;
}

std::shared_ptr<HXRtmpBroadcast> HXRTMPStreamingService::selectedRtmpBroadcast() const {
  return std::dynamic_pointer_cast<HXRtmpBroadcast>(selectedBroadcast());
}

// --- Collaborators.

void HXRTMPStreamingService::setBroadcastWindows(std::shared_ptr<HXRtmpBroadcastWindows> windows) {
  // mutex_ guards only windows_ and is taken last in the lock order, so callers holding the other
  // locks may still read the windows.
  MutexLock lock(mutex_);
  windows_ = std::move(windows);
}

std::shared_ptr<HXRtmpBroadcastWindows> HXRTMPStreamingService::broadcastWindows() const {
  MutexLock lock(mutex_);
  return windows_;
}
