#include "cloud/HXAWSHelper.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <utility>

bool HXAWSHelper::isValidRegionName(std::string_view name) {
  if (name.empty() || name.size() > 32 || name.front() == '-' || name.back() == '-') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

std::string HXAWSHelper::stringToRegion(std::string_view name) {
  if (name.empty()) return "us-east-1";
  return isValidRegionName(name) ? std::string(name) : kUnknownRegion;
}

std::string HXAWSHelper::regionToString(std::string_view region) {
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
  std::string ext = std::filesystem::path(path).extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const auto& [e, type] : kTypes) {
    if (ext == e) return type;
  }
  return "application/octet-stream";
}
