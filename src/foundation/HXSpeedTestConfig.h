// One cloud-storage bandwidth-test target: a plain record, filled by the settings and
// not shared between threads while being filled. Holds a secret: never log it.
#pragma once

#include <cstdint>
#include <string>

struct HXSpeedTestConfig {
  int32_t type = 0;
  std::string name;
  std::string bucket;
  std::string key;  // access key id
  std::string path;
  std::string protocol;
  std::string secret;  // secret access key
  std::string region;

  // Only "s3" with region, bucket, path, key and secret all present.
  bool isValid() const {
    return protocol == "s3" && !region.empty() && !bucket.empty() && !path.empty() &&
           !key.empty() && !secret.empty();
  }
  // "s3:<region>:<bucket>", else "".
  std::string protocolDescriptionString() const {
    return protocol == "s3" ? protocol + ":" + region + ":" + bucket : std::string();
  }
  // What the logs show of a target: never the key pair.
  std::string DebugString() const {
    if (protocol != "s3") return "Protocol [" + protocol + "] not current supported";
    return "Name: " + name + "\n Region: " + region + "\n Bucket: " + bucket + "\n Path: " + path;
  }
};
