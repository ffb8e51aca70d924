// Records the last certificate verification error of a TLS handshake as a small JSON text
// (with a hint when the certificate's dates look wrong); the error stands. The TLS layer
// calls it on the handshaking thread; any thread may read the record.
#pragma once

#include <Poco/Net/InvalidCertificateHandler.h>

#include <mutex>
#include <string>

namespace KRN::Tavrel {

class CustomCertificateHandler : public Poco::Net::InvalidCertificateHandler {
 public:
  explicit CustomCertificateHandler(const bool& handleErrorsOnServerSide);
  ~CustomCertificateHandler() override;

  void onInvalidCertificate(const void* sender, Poco::Net::VerificationErrorArgs& errorCert) override;
  // The record ({"error": "<number>: <message>"[, "hint": ...]}), then empty until the next error.
  std::string getAndClearLastErrorAndUserHint();

  // The record for one verification error, its message escaped as JSON string content.
  static std::string errorRecord(int errorNumber, const std::string& errorMessage);

 private:
  std::mutex lastErrorMutex_;
  std::string lastError_;  // guarded by lastErrorMutex_
};

}  // namespace KRN::Tavrel
