/*
 * Masks a stream URL for logs through the URL helper's user-info-and-key mask.
 */
#include "transport/StreamUrlMasker.h"

#include "foundation/HXUrl.h"

std::string StreamUrlMasker::maskedUrl(std::string_view url) {
  return HXUrl::maskedForLog(url, HXUrl::LogMask::UserInfoAndKey);
}
