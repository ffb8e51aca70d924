/*
 * Turns the "stream" object of a start answer into an NZStreamInfo, choosing by protocol where the
 * uploader credentials come from. For "rtmp" the publish URL comes from the top level, and any
 * chunked upload is described by the nested "file_endpoint". For any other protocol the top level
 * itself holds the uploader settings.
 */
#include "cloud/NZStreamInfo.h"

#include "cloud/NZAWSProperties.h"
#include "cloud/NZBaseDictionary.h"
#include "cloud/NZFTPProperties.h"
#include "cloud/NZRTMPProperties.h"
#include "platform/Log.h"

namespace {
nlohmann::json take(const nlohmann::json& d, const char* key) { return d.value(key, nlohmann::json()); }
}  // namespace

std::shared_ptr<NZStreamInfo> NZStreamInfo::create(const nlohmann::json& d, bool streamHasTestMode) {
  if (!d.is_object()) return nullptr;
  auto r = std::make_shared<NZStreamInfo>();
  r->chunkBaseURL_ = take(d, "chunk_base_url");
  r->keepAlive_ = take(d, "keepalive");
  r->keepAliveInterval_ = take(d, "keepalive_interval");
  r->protocol_ = take(d, "protocol");
  r->tsDuration_ = take(d, "tsDuration");
  r->renditionIndexName_ = take(d, "renditionIndex");
  r->masterIndexName_ = take(d, "masterIndex");
  r->address_ = take(d, "address");
  // The comparison is with a JSON string, so a protocol that is absent or not a string never takes
  // this branch.
  if (r->protocol_ == "rtmp") {
    r->rtmpInfo_ = NZRTMPProperties::create(d, streamHasTestMode);
    const nlohmann::json fe = take(d, "file_endpoint");
    if (fe.is_object()) {
      r->fileEndpointProtocol_ = take(fe, "protocol");
      r->configureUploaders(fe);
      // These four values replace the top-level ones even when file_endpoint lacks them, in which
      // case they become null.
      r->tsDuration_ = take(fe, "tsDuration");
      r->chunkBaseURL_ = take(fe, "chunk_base_url");
      r->renditionIndexName_ = take(fe, "renditionIndex");
      r->masterIndexName_ = take(fe, "masterIndex");
    }
  } else {
    r->configureUploaders(d);
  }
  return r;
}

std::shared_ptr<NZStreamInfo> NZStreamInfo::createOffline(const nlohmann::json& d) {
  if (!d.is_object()) return nullptr;
  auto r = std::make_shared<NZStreamInfo>();
  r->protocol_ = take(d, "protocol");
  if (r->protocol_ == "rtmp") r->rtmpInfo_ = NZRTMPProperties::createOffline(d);
  return r;
}

void NZStreamInfo::configureUploaders(const nlohmann::json& c) {
  const nlohmann::json protocol = take(c, "protocol");
  // For "s3" one record serves both chunks and index. "split" reads two nested objects, and
  // "sftp+ftp" reads the chunk FTP settings from the holder itself and the index ones from its
  // "ftp" object.
  if (protocol == "split") {
    chunkS3_ = NZAWSProperties::create(take(c, "chunk_stream"));
    indexFTP_ = NZFTPProperties::create(take(c, "index_stream"));
  } else if (protocol == "sftp+ftp") {
    chunkFTP_ = NZFTPProperties::create(c);
    indexFTP_ = NZFTPProperties::create(take(c, "ftp"));
  } else if (protocol == "sftp" || protocol == "ftp") {
    chunkFTP_ = NZFTPProperties::create(c);
  } else if (protocol == "s3") {
    chunkS3_ = NZAWSProperties::create(c);
    indexS3_ = chunkS3_;
  } else {
    HXLogError("Protocol [{}] not supported", NZBaseDictionary::describeForLog(protocol));
  }
}
