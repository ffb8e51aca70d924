// A cloud broadcast from the site list to its stream start, against the local fake
// platform: the records built from real answers, and secrets kept out of the log.
#include <gtest/gtest.h>

#include "cloud/NZAPI.h"
#include "cloud/NZAPIOperation.h"
#include "cloud/NZAWSProperties.h"
#include "cloud/NZBroadcast.h"
#include "cloud/NZBroadcastDetails.h"
#include "cloud/NZBroadcastIndex.h"
#include "cloud/NZFTPProperties.h"
#include "cloud/NZLoginEndpoints.h"
#include "cloud/NZLoginInfo.h"
#include "cloud/NZRTMPProperties.h"
#include "cloud/NZSiteEndpoints.h"
#include "cloud/NZSiteInfo.h"
#include "cloud/NZStartInfo.h"
#include "cloud/NZStreamInfo.h"
#include "foundation/HXEncoderConfig.h"
#include "platform/DispatchQueue.h"
#include "servers/CloudFakeServer.h"
#include "support/LogCapture.h"

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

// Sends one request and answers the JSON of a successful answer (null on failure).
json call(NZAPI& api, const std::string& method, const std::string& url, const json& body) {
  bool done = false;
  json result;
  auto ok = [&](const NZAPIOperation&, const json& object) {
    result = object;
    done = true;
  };
  auto fail = [&](const NZAPIOperation&, const NZAPIError&) { done = true; };
  if (method == "GET")
    api.GET(url, body, ok, fail);
  else
    api.POST(url, 30, body, ok, fail);
  EXPECT_TRUE(DispatchQueue::runMainUntil([&] { return done; }, 20s));
  return result;
}

std::string text(const json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

TEST(CloudFlowTest, BroadcastStartWithUploaderCredentials) {
  std::string error;
  auto server = CloudFakeServer::start(&error);
  ASSERT_TRUE(server) << error;
  auto api = NZAPI::create(server->clientConfiguration());

  const auto login = NZLoginInfo::create(call(*api, "POST", server->url("api/vorn/login"),
                                              {{"email", "operator@example.test"},
                                               {"password", "correct horse \"battery\""}}));
  ASSERT_TRUE(login);
  const auto sites = login->sitesFromDictionary(call(*api, "GET", text(login->endpoints()->sites_index()), nullptr));
  ASSERT_EQ(sites.size(), 2u);
  const auto& site = sites[1];  // brings its own endpoints, already naming the site
  EXPECT_EQ(text(site->endpoints()->broadcast_start()), server->url("api/broadcast/start?site=main"));

  const auto index = NZBroadcastIndex::create(call(*api, "GET", text(site->endpoints()->broadcast_index()), nullptr));
  ASSERT_TRUE(index);
  ASSERT_EQ(index->broadcasts().size(), 2u);
  const auto broadcast = index->broadcasts()[0];
  broadcast->setDisplaySectionWithTitle(true);
  EXPECT_EQ(broadcast->title(), "[NEWS] - Game 3");

  broadcast->updateDetails(call(*api, "POST", text(site->endpoints()->broadcast_details()), {{"id", 501}}));
  EXPECT_EQ(broadcast->details()->descriptor(), "Season opener");
  EXPECT_EQ(broadcast->transcodeCount(), 2);
  EXPECT_EQ(broadcast->protocol(), 0);

  LogCapture log;
  json start = call(*api, "POST", text(site->endpoints()->broadcast_start()),
                    {{"id", 501}, {"test_mode", false}});
  ASSERT_TRUE(start.is_object());
  start["StreamStartedWithTestMode"] = false;
  broadcast->updateStartInfo(start);
  const auto info = broadcast->startInfo();
  ASSERT_TRUE(info && info->streamInfo());
  EXPECT_EQ(broadcast->protocol(), 1);
  EXPECT_EQ(broadcast->url()->absoluteUrlString(), "rtmp://127.0.0.1:19350/live/game3");
  const auto& stream = *info->streamInfo();
  EXPECT_EQ(stream.keepAlive(), server->url("api/keepalive"));
  EXPECT_EQ(stream.keepAliveInterval(), 15);
  ASSERT_TRUE(stream.chunkS3());
  EXPECT_EQ(stream.chunkS3(), stream.indexS3());
  EXPECT_EQ(stream.chunkS3()->secret(), "chunk-secret-value");  // handed to the uploader as it came
  EXPECT_EQ(broadcast->maxBitrateProfileName(), "720p");

  // What the service logs at stream start names the uploaders but holds no secret.
  const std::string summary = info->toString();
  EXPECT_NE(summary.find("\nChunk Uploader protocol: s3\nbucket: chunks-bucket\npath: broadcasts/501/\n"),
            std::string::npos);
  for (const std::string secret : {"chunk-secret-value", "AKIACHUNKKEY"}) {
    EXPECT_EQ(summary.find(secret), std::string::npos) << secret;
    EXPECT_EQ(stream.chunkS3()->description().find(secret), std::string::npos) << secret;
    for (const auto& line : log.messages()) EXPECT_EQ(line.find(secret), std::string::npos) << line;
  }

  // The keep-alive of the start answer reaches the platform.
  api->startKeepAlivePingWithEndpoint(text(stream.keepAlive()), NZBaseDictionary::doubleValue(stream.keepAliveInterval()));
  EXPECT_TRUE(server->waitForRequests("/api/keepalive", 1));
  api->stopKeepAlivePing();

  // A split start: cloud storage chunks and an FTP index, none of it in the log.
  const auto practice = index->broadcasts()[1];
  practice->updateDetails(call(*api, "POST", text(site->endpoints()->broadcast_details()), {{"id", 502}}));
  practice->updateStartInfo(call(*api, "POST", text(site->endpoints()->broadcast_start()), {{"id", 502}}));
  EXPECT_EQ(practice->protocol(), 2);
  const auto& split = *practice->startInfo()->streamInfo();
  ASSERT_TRUE(split.chunkS3() && split.indexFTP());
  EXPECT_EQ(split.indexFTP()->password(), "index-ftp-password");
  EXPECT_EQ(practice->startInfo()->toString().find("index-ftp-password"), std::string::npos);
  EXPECT_EQ(split.indexFTP()->description().find("index-ftp-password"), std::string::npos);
  // Audio only: one small rendition.
  ASSERT_TRUE(practice->maxBitrateEncoderProfile());
  EXPECT_EQ(practice->transcodeCount(), 1);
  EXPECT_EQ(practice->maxBitrateEncoderProfile()->width(), 640);
  EXPECT_EQ(practice->maxBitrateEncoderProfile()->recommendedBitrate(), 500000);
}

}  // namespace
