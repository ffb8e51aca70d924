/*
 * Adapts a form page's script calls to its NZOverlayFormViewTab. Each slot converts its QJsonValue
 * arguments, with text() giving optional text and truth() giving a flag, and forwards them to the
 * tab method of the same name in the same order. Where the tab takes a plain string, a left-out
 * argument becomes empty text, or "(null)" for log messages. Where the tab takes an optional,
 * absence is kept as none.
 */
#include "overlays/ui/NZOverlayFormBridge.h"

#include <optional>
#include <string>

#include "overlays/ui/NZOverlayFormViewTab.h"

namespace {

// Text as given; none for a left-out (undefined or null) argument. Numbers and
// booleans become their JSON text.
std::optional<std::string> text(const QJsonValue& value) {
  if (value.isString()) {
    return value.toString().toStdString();
  }
  if (value.isDouble()) {
    const double d = value.toDouble();
    // Whole numbers print without a fraction, e.g. 3.0 gives "3". Other numbers use
    // std::to_string, which prints six decimals, e.g. 2.5 gives "2.500000".
    if (d == static_cast<double>(static_cast<int64_t>(d))) {
      return std::to_string(static_cast<int64_t>(d));
    }
    return std::to_string(d);
  }
  if (value.isBool()) {
    return value.toBool() ? "true" : "false";
  }
  // Undefined, null, arrays and objects all read as none.
  return std::nullopt;
}

// Non-zero numbers and non-empty strings are true, so "false" and "0" as strings are true; null,
// undefined, arrays and objects are false.
bool truth(const QJsonValue& value) {
  if (value.isBool()) {
    return value.toBool();
  }
  if (value.isDouble()) {
    return value.toDouble() != 0;
  }
  if (value.isString()) {
    return !value.toString().isEmpty();
  }
  return false;
}

}  // namespace

// Parented to the tab, so Qt deletes it with the tab.
NZOverlayFormBridge::NZOverlayFormBridge(NZOverlayFormViewTab* tab) : QObject(tab), tab_(tab) {}

void NZOverlayFormBridge::log(const QJsonValue& message) { tab_->pageLog(text(message).value_or("(null)")); }

void NZOverlayFormBridge::documentReady() { tab_->documentReady(); }

void NZOverlayFormBridge::formUpdated(const QJsonValue& formData) { tab_->formUpdated(text(formData).value_or("")); }

void NZOverlayFormBridge::loadFromJson() { tab_->loadFromJson(); }

void NZOverlayFormBridge::updateFromForm(const QJsonValue& json) { tab_->updateFromForm(text(json).value_or("")); }

void NZOverlayFormBridge::sendCustomEvent(const QJsonValue& eventName, const QJsonValue& data) {
  // The event name falls back to empty text, but the data stays optional so the tab can tell no
  // data from empty data.
  tab_->sendCustomEvent(text(eventName).value_or(""), text(data));
}

void NZOverlayFormBridge::sendLocalData(const QJsonValue& data) { tab_->sendData(false, text(data)); }

void NZOverlayFormBridge::sendGlobalData(const QJsonValue& data) { tab_->sendData(true, text(data)); }

void NZOverlayFormBridge::updateOverlayPosition(const QJsonValue& position) {
  tab_->updateOverlayPosition(text(position).value_or(""));
}

void NZOverlayFormBridge::placeOverlay(const QJsonValue& name, const QJsonValue& toCurrentTab) {
  // The flag goes through truth(), so a left-out toCurrentTab is false.
  tab_->placeOverlay(text(name), truth(toCurrentTab));
}

void NZOverlayFormBridge::fileSelectorOverride(const QJsonValue& elementId) {
  tab_->fileSelectorOverride(text(elementId).value_or(""));
}

void NZOverlayFormBridge::getPath(const QJsonValue& allowedTypes, const QJsonValue& allowMultiple,
                                  const QJsonValue& allowFiles, const QJsonValue& allowFolders,
                                  const QJsonValue& callback) {
  tab_->getPath(text(allowedTypes), truth(allowMultiple), truth(allowFiles), truth(allowFolders),
                text(callback).value_or(""));
}

void NZOverlayFormBridge::watchFile(const QJsonValue& path) { tab_->watchFile(text(path).value_or("")); }

void NZOverlayFormBridge::unwatchFile() { tab_->unwatchFile(); }

void NZOverlayFormBridge::writeFile(const QJsonValue& data, const QJsonValue& fileName) {
  tab_->writeFile(text(data).value_or(""), text(fileName).value_or(""));
}

void NZOverlayFormBridge::readFile(const QJsonValue& fileName, const QJsonValue& callback) {
  tab_->readFile(text(fileName).value_or(""), text(callback).value_or(""));
}

void NZOverlayFormBridge::httpRequest(const QJsonValue& url, const QJsonValue& method, const QJsonValue& headers,
                                      const QJsonValue& body, const QJsonValue& timeoutMs,
                                      const QJsonValue& callback) {
  // A numeric timeout is truncated toward zero. Any other value is read as decimal text, and null,
  // undefined or non-numeric text gives 0. E.g. 1500.9 gives 1500 and "250" gives 250.
  const int64_t timeout = timeoutMs.isDouble() ? static_cast<int64_t>(timeoutMs.toDouble())
                                               : static_cast<int64_t>(timeoutMs.toString().toLongLong());
  tab_->httpRequest(text(url), text(method), text(headers), text(body), timeout, text(callback));
}

void NZOverlayFormBridge::specialRequest(const QJsonValue& request, const QJsonValue& info, const QJsonValue& params,
                                         const QJsonValue& callback) {
  tab_->specialRequest(text(request), text(info), text(params), text(callback));
}

void NZOverlayFormBridge::getSTVVersion(const QJsonValue& callback) {
  tab_->getSTVVersion(text(callback).value_or(""));
}

void NZOverlayFormBridge::loadStatsDict() { tab_->loadStatsDict(); }

void NZOverlayFormBridge::refreshStatsDict() {}

void NZOverlayFormBridge::pipSourceSelected(const QJsonValue& sourceName) {
  tab_->pipSourceSelected(text(sourceName).value_or(""));
}

void NZOverlayFormBridge::pipConfigure() { tab_->pipConfigure(); }

void NZOverlayFormBridge::saveTeam(const QJsonValue& team) { tab_->saveTeam(text(team).value_or("")); }

void NZOverlayFormBridge::openTeam(const QJsonValue& team, const QJsonValue& tcp) {
  tab_->openTeam(text(team).value_or(""), truth(tcp));
}
