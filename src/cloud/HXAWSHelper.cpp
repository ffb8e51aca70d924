/*
 * Validates region and bucket names, maps file extensions to MIME types, and asks the storage
 * service which region holds a bucket through a one-off signed GET.
 */
#include "cloud/HXAWSHelper.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <utility>

#include <curl/curl.h>

#include "foundation/HXCurlSession.h"
#include "platform/Log.h"

// Accepts 1 to 32 characters of a-z, 0-9 and '-', with no '-' first or last: "eu-central-1"
// passes, while "EU-WEST-1" and "-x" fail.
bool HXAWSHelper::isValidRegionName(std::string_view name) {
  if (name.empty() || name.size() > 32 || name.front() == '-' || name.back() == '-') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

// Empty maps to us-east-1 before validation, since validation would reject an empty name.
std::string HXAWSHelper::stringToRegion(std::string_view name) {
  if (name.empty()) return "us-east-1";
  return isValidRegionName(name) ? std::string(name) : kUnknownRegion;
}

std::string HXAWSHelper::regionToString(std::string_view region) {
  // "unknown" itself passes isValidRegionName, so it is excluded explicitly.
  return isValidRegionName(region) && region != kUnknownRegion ? std::string(region) : kUnknownRegion;
}

bool HXAWSHelper::isValidBucketName(std::string_view name) {
  if (name.size() < 3 || name.size() > 63) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
  });
}

std::string HXAWSHelper::contentTypeForPath(std::string_view path) {
  static const std::pair<const char*, const char*> kTypes[] = {
      {"jpg", "image/jpeg"},      {"jpeg", "image/jpeg"},
      {"png", "image/png"},       {"gif", "image/gif"},
      {"webp", "image/webp"},     {"json", "application/json"},
      {"m3u8", "application/vnd.apple.mpegurl"},
      {"ts", "video/mp2t"},       {"mp4", "video/mp4"},
      {"m4a", "audio/mp4"},       {"aac", "audio/aac"},
      {"vtt", "text/vtt"},        {"txt", "text/plain"},
      {"html", "text/html"},      {"css", "text/css"},
      {"js", "text/javascript"},  {"xml", "application/xml"},
      {"zip", "application/zip"}, {"data", "application/octet-stream"},
  };
  // The extension is lowercased without its dot, so "a/PHOTO.JPG" gives "image/jpeg"; a name with
  // no extension falls through to octet-stream.
  std::string ext = std::filesystem::path(path).extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const auto& [e, type] : kTypes) {
    if (ext == e) return type;
  }
  return "application/octet-stream";
}

// An invalid bucket name returns "unknown" without any request. The request is signed for
// us-east-1 whatever region the bucket is in, with a 30 s time limit.
std::string HXAWSHelper::S3RegionForBucket(const std::string& bucket, const std::string& accessKey,
                                           const std::string& secretKey, const std::string& endpoint) {
  if (bucket.empty()) return "us-east-1";
  if (!isValidBucketName(bucket)) return kUnknownRegion;
  HXCurlSession session([&](void* handle) {
    CURL* curl = static_cast<CURL*>(handle);
    curl_easy_setopt(curl, CURLOPT_AWS_SIGV4, "aws:amz:us-east-1:s3");
    curl_easy_setopt(curl, CURLOPT_USERNAME, accessKey.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, secretKey.c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  });
  std::string base = endpoint.empty() ? "https://s3.amazonaws.com" : endpoint;
  while (!base.empty() && base.back() == '/') base.pop_back();
  std::string answer;
  HXCurlSession::Request request;
  request.url = base + "/" + bucket + "?location=";  // canonical form for the signature
  request.text = &answer;
  request.textLimit = 64 * 1024;
  request.failOnHttpError = true;
  // The hash of the empty body.
  request.headers = {"x-amz-content-sha256: e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"};
  if (!session.perform(request)) {
    HXLogError("Bucket location request failed: {}", session.lastError());
    return kUnknownRegion;
  }
  // <LocationConstraint ...>name</LocationConstraint>, or an empty element for us-east-1.
  const size_t open = answer.find("<LocationConstraint");
  if (open == std::string::npos) return kUnknownRegion;
  const size_t tagEnd = answer.find('>', open);
  if (tagEnd == std::string::npos) return kUnknownRegion;
  // A self-closing element "<LocationConstraint .../>" has '/' just before '>', which means
  // us-east-1.
  if (answer[tagEnd - 1] == '/') return "us-east-1";
  const size_t close = answer.find("</LocationConstraint>", tagEnd);
  if (close == std::string::npos) return kUnknownRegion;
  // The text between the tags: empty text also means us-east-1, "EU" maps to "eu-west-1", and
  // anything else is validated through stringToRegion().
  const std::string constraint = answer.substr(tagEnd + 1, close - tagEnd - 1);
  if (constraint.empty()) return "us-east-1";
  if (constraint == "EU") return "eu-west-1";
  return stringToRegion(constraint);
}
