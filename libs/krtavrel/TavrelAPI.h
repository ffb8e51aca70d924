// The library's HTTPS client of the scoreboard cloud: temporary cloud credentials from the
// identity service (GetId, then GetCredentialsForIdentity) and a device's last game state,
// converted to overlay field JSON and handed to the API callback on a thread of its own.
// Setters on the owner thread; the requests from any thread. They block the calling thread
// up to the settings' time-out, so a UI thread uses makeTavrelGetRequestAsync.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "krtavrel/KRTavrelExport.h"
#include "krtavrel/TavrelSettings.h"

namespace KRN::Tavrel {

class TavrelAPI {
 public:
  using ApiCallback = std::function<void(std::string serial, std::string json)>;

  // Each construction makes a new TLS client context that all later requests share.
  KRTAVREL_EXPORT TavrelAPI();
  KRTAVREL_EXPORT explicit TavrelAPI(TavrelSettings settings);
  KRTAVREL_EXPORT ~TavrelAPI();
  TavrelAPI(const TavrelAPI&) = delete;
  TavrelAPI& operator=(const TavrelAPI&) = delete;

  KRTAVREL_EXPORT void setRegion(std::string region);
  KRTAVREL_EXPORT void setIdentityPoolId(std::string identityPoolId);
  KRTAVREL_EXPORT void setGameStateApiHost(std::string hostPattern);
  KRTAVREL_EXPORT void setGameStateApiKey(std::string apiKey);

  // True only with all four parts of the credentials; the outputs are untouched otherwise.
  // `expiration` is in seconds since 1970.
  KRTAVREL_EXPORT bool getCognitoCredentials(std::string& accessKeyId, std::string& secretKey,
                                             std::string& sessionToken, std::int64_t& expiration);
  KRTAVREL_EXPORT bool getIdentityID(std::string& identityId);
  KRTAVREL_EXPORT bool getCredentials(std::string& accessKeyId, std::string& secretKey, std::string& sessionToken,
                                      std::int64_t& expiration, std::string identityId);

  // True when the API answered 2xx with a game state that converted; the converted text
  // then goes to the API callback (when set) on a new thread.
  KRTAVREL_EXPORT bool makeTavrelGetRequest(std::string serial, std::string region);
  // The same request on a thread of its own; `done` (may be empty) gets the result there.
  // The request holds nothing of this object, which may go first.
  KRTAVREL_EXPORT void makeTavrelGetRequestAsync(std::string serial, std::string region,
                                                 std::function<void(bool)> done);

  // An empty function switches the callback off; a delivery that has started completes.
  KRTAVREL_EXPORT void setApiCallback(ApiCallback callback);
  KRTAVREL_EXPORT ApiCallback getApiCallback() const;

  struct CallbackSlot;

 private:
  std::string region_;
  std::string identityPoolId_;
  TavrelSettings settings_;
  std::shared_ptr<CallbackSlot> apiCallback_;
};

}  // namespace KRN::Tavrel
