/*
 * Builds a JSON record for a failed certificate check and keeps only the latest one under a mutex,
 * until a reader takes it and clears it.
 */
#include "krtavrel/CustomCertificateHandler.h"

#include <Poco/JSON/Object.h>
#include <Poco/Net/VerificationErrorArgs.h>

#include <sstream>

namespace KRN::Tavrel {

namespace {
constexpr int kCertificateNotYetValid = 9;
constexpr int kCertificateExpired = 10;
}  // namespace

CustomCertificateHandler::CustomCertificateHandler(const bool& handleErrorsOnServerSide)
    : Poco::Net::InvalidCertificateHandler(handleErrorsOnServerSide) {}

CustomCertificateHandler::~CustomCertificateHandler() = default;

std::string CustomCertificateHandler::errorRecord(int errorNumber, const std::string& errorMessage) {
  Poco::JSON::Object record;
  record.set("error", std::to_string(errorNumber) + ": " + errorMessage);
  if (errorNumber == kCertificateNotYetValid || errorNumber == kCertificateExpired)
    record.set("hint", std::string("Please check date and time settings of camera."));
  std::ostringstream text;
  // Indent 0 with step -1 writes one compact line; for errorNumber 10 and message "m" the text is
  // {"error":"10: m","hint":"Please check date and time settings of camera."}.
  record.stringify(text, 0, -1);
  return text.str();
}

void CustomCertificateHandler::onInvalidCertificate(const void*, Poco::Net::VerificationErrorArgs& errorCert) {
  std::string record;
  try {
    record = errorRecord(errorCert.errorNumber(), errorCert.errorMessage());
  } catch (...) {
    // A record that cannot be built replaces the previous one with an empty text.
    record.clear();
  }
  std::lock_guard lock(lastErrorMutex_);
  lastError_ = std::move(record);
}

std::string CustomCertificateHandler::getAndClearLastErrorAndUserHint() {
  std::lock_guard lock(lastErrorMutex_);
  std::string out = std::move(lastError_);
  // A moved-from string is valid but not guaranteed to be empty, so clearing it makes the next
  // read return empty.
  lastError_.clear();
  return out;
}

}  // namespace KRN::Tavrel
