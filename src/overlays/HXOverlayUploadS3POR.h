// One overlay upload's put of its package into cloud storage, with what the steps after
// it need: the instance's key, the id of the cloud item being written and the storage
// handshake. A value; not shared.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

struct HXOverlayUploadS3POR {
  int64_t instance = 0;          // OverlayOpenInstance key
  int64_t pendingOverlayId = 0;  // the cloud item being written
  nlohmann::json s3Dict;         // "access_key", "secret", "token", "region", "bucket", "key", "id"
  std::string filePath;          // the zip in the download cache
  std::string contentType = "application/zip";
};
