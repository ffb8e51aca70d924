// Region names of the cloud-storage uploader and the content type of a file. Class
// operations only; any thread.
#pragma once

#include <string>
#include <string_view>

class HXAWSHelper {
 public:
  HXAWSHelper() = delete;

  static constexpr const char* kUnknownRegion = "unknown";

  // A region name is passed through as it is ("eu-central-1" stays itself); an empty
  // name means "us-east-1"; text that cannot be a region name gives "unknown".
  static std::string stringToRegion(std::string_view name);
  // The name of a region, "unknown" for anything that is not one.
  static std::string regionToString(std::string_view region);
  static bool isValidRegionName(std::string_view name);
  // Bucket names as the storage accepts them: 3 to 63 of a-z, 0-9, '.', '-'.
  static bool isValidBucketName(std::string_view name);
  // The region a bucket lives in, asked of the storage with the given keys (signed for
  // us-east-1); "us-east-1" for an empty bucket name, "unknown" when the question
  // fails. `endpoint`: an S3-compatible service's base URL, else the AWS endpoint.
  static std::string S3RegionForBucket(const std::string& bucket, const std::string& accessKey,
                                       const std::string& secretKey, const std::string& endpoint = {});
  // The MIME type for the file name's extension; "application/octet-stream" when unknown.
  static std::string contentTypeForPath(std::string_view path);
};
