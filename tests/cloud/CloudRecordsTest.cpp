// The typed records of the cloud platform's answers, built from literal JSON.
#include <gtest/gtest.h>

#include "cloud/NZAPI.h"
#include "cloud/NZAPIUtilities.h"
#include "cloud/NZAWSProperties.h"
#include "cloud/NZBroadcast.h"
#include "cloud/NZBroadcastDetails.h"
#include "cloud/NZBroadcastIndex.h"
#include "cloud/NZErrorInfo.h"
#include "cloud/NZFTPProperties.h"
#include "cloud/NZFeatures.h"
#include "cloud/NZLoginEndpoints.h"
#include "cloud/NZLoginInfo.h"
#include "cloud/NZPreviewSets.h"
#include "cloud/NZProfiles.h"
#include "cloud/NZRTMPProperties.h"
#include "cloud/NZSiteEndpoints.h"
#include "cloud/NZSiteInfo.h"
#include "cloud/NZStartInfo.h"
#include "cloud/NZStreamInfo.h"
#include "cloud/NZStreamProtocol.h"
#include "cloud/NZTestStreamInfo.h"
#include "cloud/NZUserInfo.h"
#include "foundation/HXEncoderConfig.h"
#include "support/LogCapture.h"

namespace {

using json = nlohmann::json;

// Only the name, bitrate and size vary; audio bitrate, frame rate, codec profile and level are
// fixed, so tests can build equal bitrates or zero sizes.
json profile(const std::string& name, int64_t bitrate, int width = 1280, int height = 720) {
  return {{"short_name", name}, {"width", width}, {"height", height}, {"video_bitrate", bitrate},
          {"audio_bitrate", 128000}, {"video_frame_rate", 30}, {"video_profile", "main"},
          {"video_level", "4.1"}};
}

TEST(CloudRecordsTest, ResponseErrorRule) {
  struct Case {
    const char* name;
    json response;
    std::optional<std::string> formatted;
  };
  // A null answer gives No response; a missing or true success gives no error even with an error
  // object; a falsy success without an error object (missing or plain text) gives the generic -1
  // error; success 0 with an error object uses its code and message; arrays and strings give none.
  const std::vector<Case> cases = {
      {"nil", nullptr, "Error -1: No response"},
      {"no success key, error present", {{"error", {{"code", 5}, {"message", "x"}}}}, std::nullopt},
      {"success true with error", {{"success", true}, {"error", {{"code", 5}, {"message", "x"}}}}, std::nullopt},
      {"success false, no error", {{"success", false}}, "Error -1: Unknown Error Response"},
      {"success false, error text", {{"success", false}, {"error", "nope"}}, "Error -1: Unknown Error Response"},
      {"success 0 with error", {{"success", 0}, {"error", {{"code", 401}, {"message", "Not signed in"}}}},
       "Error 401: Not signed in"},
      {"list", json::array({1, 2}), std::nullopt},
      {"text", "hello", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto e = NZAPI::responseError(c.response);
    // Whether an error exists must match before its text is compared, so the dereference below
    // happens only when one was expected.
    ASSERT_EQ(static_cast<bool>(e), c.formatted.has_value());
    if (e) {
      EXPECT_EQ(e->formattedError(), *c.formatted);
    }
  }
  // An NZAPIError keeps its own code and description in the formatted text.
  EXPECT_EQ(NZAPI::responseError(NZAPIError{"d", -1001, "The request timed out."})->formattedError(),
            "Error -1001: The request timed out.");
  EXPECT_EQ(NZAPIUtilities::unknownEndpointURLError().code, 999);
  // The code arrives as the text "42" and is read as the number 42.
  const auto e = NZAPIUtilities::nzErrorWithDictionary({{"code", "42"}, {"message", "m"}});
  EXPECT_EQ(e.code, 42);
  EXPECT_EQ(e.localizedDescription, "m");
}

TEST(CloudRecordsTest, LoginGenericFillingAndDefaults) {
  LogCapture log;
  // The answer uses loose forms: success as 1, allow_debug as the text "true", an endpoint key
  // with a slash, and broadcast_stop as an object instead of a URL.
  const auto info = NZLoginInfo::create({{"success", 1},
                                         {"allow_debug", "true"},
                                         {"endpoints", {{"broadcast/start", "https://h/api/start"},
                                                        {"sites_index", "https://h/api/sites"},
                                                        {"broadcast_stop", {{"not", "text"}}}}},
                                         {"eula", {"https://h/eula/1", "https://h/eula/2"}},
                                         {"user", {{"id", 7}, {"chat_token", "chat-secret-xyz"}}}});
  ASSERT_TRUE(info);
  EXPECT_TRUE(NZBaseDictionary::boolValue(info->success()));
  EXPECT_TRUE(NZBaseDictionary::boolValue(info->allow_debug()));
  // The slash in "broadcast/start" is read as the underscore of the accessor name.
  EXPECT_EQ(info->endpoints()->broadcast_start(), "https://h/api/start");
  EXPECT_TRUE(info->endpoints()->broadcast_stop().is_null());  // an object stays nil
  EXPECT_EQ(info->eula(), (std::vector<std::string>{"https://h/eula/1", "https://h/eula/2"}));
  // With no version key the version is 1.0, and the log names api v1.
  EXPECT_EQ(info->versionf(), 1.0f);
  EXPECT_TRUE(info->sites().empty());
  EXPECT_TRUE(log.contains("Using vorn api v1"));
  EXPECT_TRUE(log.contains("No sites configured"));
  EXPECT_EQ(info->user()->identifier(), 7);
  // The filtered dump leaves out the chat token although the user record holds it.
  EXPECT_EQ(info->FilteredDebugString().find("chat-secret-xyz"), std::string::npos);

  // Answers that are not objects build nothing, while an empty object builds a record with
  // defaults.
  EXPECT_FALSE(NZLoginInfo::create(json::array()));
  EXPECT_FALSE(NZLoginInfo::create("text"));
  const auto bare = NZLoginInfo::create(json::object());
  EXPECT_TRUE(bare->eula().empty());
  EXPECT_EQ(bare->version(), 1.0);

  // Offline features build a single placeholder site titled OFFLINE with id 0.
  const auto offline = NZLoginInfo::createWithOfflineFeatures({{"audio_only", true}});
  ASSERT_EQ(offline->sites().size(), 1u);
  EXPECT_EQ(offline->sites()[0]->title(), "OFFLINE");
  EXPECT_EQ(offline->sites()[0]->identifier(), 0);

  EXPECT_EQ(NZErrorInfo::create({{"code", 401}, {"message", "Not signed in"}})->formattedError(),
            "Error 401: Not signed in");
  // A title that is an object reads as null instead of text.
  EXPECT_TRUE(NZSiteInfo::create({{"title", {{"a", 1}}}})->field("title").is_null());
}

TEST(CloudRecordsTest, PerSiteEndpoints) {
  // The first site has no endpoints, so its set is built from the login's; the second brings its
  // own; the entry "skipped" is not an object and is dropped, leaving two sites.
  const auto info = NZLoginInfo::create(
      {{"endpoints", {{"broadcast_index", "https://h/api/index"},
                      {"broadcast_webedit", "https://h/web/edit?lang=en"},
                      {"broadcast_logerror", "https://h/api/log/error"},
                      {"broadcast_logevent", "https://h/api/log/event"},
                      {"broadcast_logwarning", "https://h/api/log/warning"}}},
       {"sites", {{{"id", 1}, {"title", "A"}, {"slug", "north&south=1 #2"}},
                  {{"id", 2}, {"title", "B"}, {"slug", "b"},
                   {"endpoints", {{"broadcast_index", "https://own/index"}}}},
                  "skipped"}}});
  ASSERT_EQ(info->sites().size(), 2u);
  const auto& derived = *info->sites()[0]->endpoints();
  struct Case {
    json value;
    const char* expected;
  };
  // Index and webedit URLs gain a site parameter whose slug is percent-encoded (& as %26, = as
  // %3D, space as %20, # as %23), joined with ? or with & when a query already exists; the log
  // URLs stay unchanged.
  const std::vector<Case> cases = {
      {derived.broadcast_index(), "https://h/api/index?site=north%26south%3D1%20%232"},
      {derived.broadcast_webedit(), "https://h/web/edit?lang=en&site=north%26south%3D1%20%232"},
      {derived.broadcast_logerror(), "https://h/api/log/error"},
      {derived.broadcast_logevent(), "https://h/api/log/event"},
      {derived.broadcast_logwarning(), "https://h/api/log/warning"},
      {info->sites()[1]->endpoints()->broadcast_index(), "https://own/index"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value, c.expected);
  // A login without broadcast_start leaves the derived one null.
  EXPECT_TRUE(derived.broadcast_start().is_null());
  // The name matches although it differs in case and contains more than the entry.
  EXPECT_TRUE(NZSiteEndpoints::stringInArray("broadcast_LogError", {"logerror"}));
  EXPECT_EQ(info->DebugString(), "\nSite: 1 - A\n\nSite: 2 - B\n");
}

// Slashes in feature keys map to the underscores of the accessor names.
TEST(CloudRecordsTest, FeaturesTakeSlashKeys) {
  const auto f = NZFeatures::create({{"allow/instant/replay", true}, {"test_mode", "forced"}});
  EXPECT_EQ(f->allow_instant_replay(), true);
  EXPECT_EQ(f->test_mode(), "forced");
}

TEST(CloudRecordsTest, TestStreamValidity) {
  struct Case {
    const char* name;
    json endpoint;
    std::optional<std::string> protocol;
    std::string debug;
    std::string description;
  };
  // rtmp is valid only with a stream name, sftp with just a password is not, ftp with host, path,
  // user and password is, s3 needs a region, and srt is not known; invalid definitions have no
  // protocol.
  const std::vector<Case> cases = {
      {"rtmp", {{"protocol", "rtmp"}, {"address", "rtmp://a/live"}, {"stream_name", "s"}}, "rtmp",
       "testStream -> protocol:[rtmp] address:[rtmp://a/live] stream_name:[s]",
       "testStream -> protocol:[rtmp] address:[rtmp://a/live]"},
      {"rtmp without name", {{"protocol", "rtmp"}, {"address", "rtmp://a/live"}}, std::nullopt,
       "testStream -> protocol:[rtmp] address:[rtmp://a/live] stream_name:[(null)]",
       "testStream -> protocol:[rtmp] address:[rtmp://a/live]"},
      {"sftp with password only",
       {{"protocol", "sftp"}, {"host", "h"}, {"path", "/p"}, {"user", "u"}, {"password", "pw-secret"}},
       std::nullopt, "testStream -> protocol:[sftp] host:[h] path:[/p]", "testStream -> protocol:[sftp] host:[h]"},
      {"ftp", {{"protocol", "ftp"}, {"host", "h"}, {"path", "/p"}, {"user", "u"}, {"password", "pw-secret"}},
       "ftp", "testStream -> protocol:[ftp] host:[h] path:[/p]", "testStream -> protocol:[ftp] host:[h]"},
      {"s3 without region",
       {{"protocol", "s3"}, {"bucket", "b"}, {"path", "p/"}, {"key", "AKIAX"}, {"secret", "s3-secret"}},
       std::nullopt, "testStream -> protocol:[s3] bucket:[b] path:[p/] region:[(null)]",
       "testStream -> protocol:[s3] bucket:[b] region:[(null)]"},
      {"srt", {{"protocol", "srt"}, {"address", "srt://a"}}, std::nullopt, "No test stream info",
       "No test stream info"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    const auto t = NZTestStreamInfo::create(c.endpoint);
    ASSERT_TRUE(t);
    const auto& p = *t->primaryProtocol();
    EXPECT_EQ(p.protocol(), c.protocol);
    EXPECT_EQ(p.DebugString(), c.debug);
    EXPECT_EQ(p.ProtocolDescriptionString(), c.description);
    // Each invalid definition logs exactly one line, each valid one none.
    EXPECT_EQ(log.lines().size(), c.protocol ? 0u : 1u);
    for (const auto& line : log.messages()) {
      // rfind at position 0 checks that the line starts with the prefix.
      EXPECT_EQ(line.rfind("Invalid stream protocol definition: ", 0), 0u);
      for (const char* secret : {"pw-secret", "s3-secret", "AKIAX"}) EXPECT_EQ(line.find(secret), std::string::npos);
    }
    EXPECT_TRUE(t->subStreams().empty());
    EXPECT_EQ(t->DebugString(), "Primary Test Stream Protocol:\n\t" + c.debug + "\n");
  }
  // The entry 3 is not an object and is skipped, so one sub stream remains.
  const auto withSubs = NZTestStreamInfo::create(
      {{"protocol", "rtmp"}, {"address", "a"}, {"stream_name", "s"},
       {"sub_streams", {{{"protocol", "ftp"}, {"host", "h"}, {"path", "/p"}}, 3}}});
  ASSERT_EQ(withSubs->subStreams().size(), 1u);
  EXPECT_EQ(withSubs->DebugString(),
            "Primary Test Stream Protocol:\n\ttestStream -> protocol:[rtmp] address:[a] stream_name:[s]\n"
            "Secondary Test Stream Protocols:\n\ttestStream -> protocol:[ftp] host:[h] path:[/p]\n");
}

TEST(CloudRecordsTest, StartInfoStreamsAndUploaders) {
  // Two profiles tie for the highest bitrate, and mid, listed first, is expected to win; the text
  // entry in preview_sets is dropped.
  const json base = {{"profiles", {profile("low", 800000), profile("mid", 2500000), profile("mid2", 2500000)}},
                     {"preview_sets", {{{"name", "t"}, {"fps", "29.97"}}, "skip"}}};
  // StreamStartedWithTestMode decides whether the RTMP test URL or the live URL becomes the stream
  // URL.
  auto start = [&](json stream, bool test = false) {
    json s = base;
    s["stream"] = std::move(stream);
    s["StreamStartedWithTestMode"] = test;
    return NZStartInfo::create(s);
  };
  const json rtmp = {{"protocol", "rtmp"}, {"rtmp_live_url", "rtmp://h/live/k"}, {"rtmp_test_url", "rtmp://h/test/k"},
                     {"tsDuration", 6}};
  const auto live = start(rtmp);
  EXPECT_EQ(live->highestProfile()->short_name(), "mid");
  EXPECT_EQ(live->streamInfo()->rtmpInfo()->streamURL(), "rtmp://h/live/k");
  EXPECT_EQ(start(rtmp, true)->streamInfo()->rtmpInfo()->streamURL(), "rtmp://h/test/k");
  ASSERT_EQ(live->previewSets().size(), 1u);
  EXPECT_FLOAT_EQ(live->previewSets()[0]->fps(), 29.97f);
  // The fps text is read as a number, while the missing width becomes 0.
  EXPECT_EQ(live->previewSets()[0]->width(), 0);
  // The stream key stays out of the summary that is logged.
  EXPECT_EQ(live->toString().find("Stream URL: rtmp://h/live/****"), live->toString().find("Stream Params -> ") + 18);

  json withFile = rtmp;
  withFile["file_endpoint"] = {{"protocol", "s3"}, {"bucket", "b"}, {"key", "AKIAFILE"}, {"secret", "file-secret"},
                               {"tsDuration", 4}};
  // An S3 file endpoint becomes both chunk and index uploader as a single object, and its
  // tsDuration of 4 replaces the stream's 6.
  const auto file = start(withFile)->streamInfo();
  EXPECT_EQ(file->fileEndpointProtocol(), "s3");
  EXPECT_EQ(file->tsDuration(), 4);
  EXPECT_EQ(file->chunkS3(), file->indexS3());
  EXPECT_TRUE(file->chunkBaseURL().is_null());

  // The chunk stream with a bucket becomes the S3 chunk uploader and the index stream with a host
  // the FTP index uploader; no FTP chunk uploader is made.
  const auto split = start({{"protocol", "split"},
                            {"chunk_stream", {{"bucket", "b"}, {"secret", "split-secret"}}},
                            {"index_stream", {{"host", "ih"}, {"password", "index-pw"}}}});
  ASSERT_TRUE(split->streamInfo()->chunkS3() && split->streamInfo()->indexFTP());
  EXPECT_FALSE(split->streamInfo()->chunkFTP());

  // Chunks go over sftp from the top-level fields and the index over the nested ftp record.
  const auto both = start({{"protocol", "sftp+ftp"}, {"host", "sh"}, {"private_key", "-----KEY-----"},
                           {"ftp", {{"protocol", "ftp"}, {"host", "fh"}, {"password", "ftp-pw"}}}});
  EXPECT_EQ(both->streamInfo()->chunkFTP()->protocol(), "sftp");
  EXPECT_EQ(both->streamInfo()->indexFTP()->host(), "fh");
  const std::string summary = both->toString();
  for (const char* secret : {"-----KEY-----", "ftp-pw"}) EXPECT_EQ(summary.find(secret), std::string::npos);
  // The missing index path is shown as (null).
  EXPECT_NE(summary.find("\nIndex Uploader protocol: ftp\nhost: fh\npath: (null)\n"), std::string::npos);

  // Plain sftp sets no FTP index uploader.
  EXPECT_FALSE(start({{"protocol", "sftp"}, {"host", "h"}})->streamInfo()->indexFTP());
  LogCapture log;
  // An unknown protocol sets no uploader of any kind and is named in the log.
  const auto unknown = start({{"protocol", "gopher"}})->streamInfo();
  EXPECT_FALSE(unknown->chunkFTP() || unknown->chunkS3() || unknown->indexFTP() || unknown->indexS3());
  EXPECT_TRUE(log.contains("Protocol [gopher] not supported"));
  // An answer whose protocol is itself a record is named by its kind only.
  const auto hidden = start({{"protocol", {{"user", "u"}, {"password", "proto-secret"}}},
                             {"keepalive", "https://u:ka-secret@h/api/keepalive"}});
  EXPECT_TRUE(log.contains("Protocol [(object)] not supported"));
  for (const std::string secret : {"proto-secret", "ka-secret"}) {
    EXPECT_EQ(hidden->toString().find(secret), std::string::npos) << secret;
    for (const auto& line : log.messages()) EXPECT_EQ(line.find(secret), std::string::npos) << line;
  }

  // The offline RTMP URL is the address and the stream name joined by a slash.
  EXPECT_EQ(NZStreamInfo::createOffline({{"protocol", "rtmp"}, {"address", "rtmp://h/app"}, {"stream_name", "k"}})
                ->rtmpInfo()->streamURL(), "rtmp://h/app/k");
  // The audio-only override drops the video bitrate to 20000 and keeps the name.
  const auto audio = NZProfiles::createWithAudioOnlyOverride(profile("a", 3000000));
  EXPECT_EQ(audio->video_bitrate(), 20000);
  EXPECT_EQ(audio->short_name(), "a");
  // Without profiles the profile string is empty.
  EXPECT_EQ(NZStartInfo::create(json::object())->profileString(), "");
}

TEST(CloudRecordsTest, BroadcastTitleProtocolAndFlags) {
  const auto b = NZBroadcast::createWithDetails(
      {{"id", 9}, {"title", "Game 3"}, {"section", {{"title", "news"}}},
       {"features", {{"test_mode", "forced"}, {"use_closed_captioning", 1}}}});
  EXPECT_EQ(b->title(), "Game 3");
  int titleChanges = 0;
  // Counts title changes; the count is checked after the title is updated again below.
  b->addPropertyObserver("title", [&] { ++titleChanges; });
  // The section title is put in upper case and in brackets before the broadcast title.
  b->setDisplaySectionWithTitle(true);
  EXPECT_EQ(b->title(), "[NEWS] - Game 3");
  // A forced test mode reads as 2, and use_closed_captioning 1 turns captioning on.
  EXPECT_EQ(b->testMode(), 2);
  EXPECT_TRUE(b->configuredForCC());
  EXPECT_FALSE(b->isAudioOnly());
  EXPECT_EQ(b->identifier(), 9);
  EXPECT_EQ(NZBroadcast::createWithDetails({{"title", "Game 3"}})->title(), "Game 3");
  // Null details give no title at all, not an empty one.
  EXPECT_EQ(NZBroadcast::createWithDetails(nullptr)->title(), std::nullopt);

  struct Case {
    json stream;
    int32_t protocol;
  };
  // rtmp and rtmps give 1, split gives 2, and a stream without a protocol gives 1; before any
  // start the protocol is 0.
  const std::vector<Case> cases = {{{{"protocol", "rtmp"}}, 1}, {{{"protocol", "rtmps"}}, 1},
                                   {{{"protocol", "split"}}, 2}, {json::object(), 1}};
  EXPECT_EQ(b->protocol(), 0);
  for (const auto& c : cases) {
    b->updateStartInfo({{"stream", c.stream}});
    EXPECT_EQ(b->protocol(), c.protocol) << c.stream.dump();
  }
  b->updateDetails({{"title", "Game 4"}});  // no section any more
  EXPECT_EQ(b->title(), "Game 4");
  // Two changes: one from setDisplaySectionWithTitle and one from these details; the start updates
  // left the title alone.
  EXPECT_EQ(titleChanges, 2);

  // The entry 2 is not an object and is skipped; broadcasts as text give an empty list, and an
  // array answer builds nothing.
  const auto index = NZBroadcastIndex::create({{"broadcasts", {{{"id", 1}}, 2, {{"id", 3}}}}});
  ASSERT_EQ(index->broadcasts().size(), 2u);
  EXPECT_TRUE(NZBroadcastIndex::create({{"broadcasts", "x"}})->broadcasts().empty());
  EXPECT_FALSE(NZBroadcastIndex::create(json::array()));
}

TEST(CloudRecordsTest, ProfilesBecomeEncoderConfigs) {
  // The profile sets name, size, bitrates and codec details; the minimum bitrate, key frame
  // interval, audio sample rate and B-frames come out as the fixed values below.
  const auto config = NZBroadcast::convertNZProfileToEncoderConfig(*NZProfiles::create(profile("720p", 2500000)));
  EXPECT_EQ(config->name(), "720p");
  EXPECT_EQ(config->width(), 1280);
  EXPECT_EQ(config->maxBitrate(), 2500000);
  EXPECT_EQ(config->recommendedBitrate(), 2500000);
  EXPECT_EQ(config->minBitrate(), 0);
  EXPECT_EQ(config->frameRate(), 30);
  EXPECT_EQ(config->codec(), "h264");
  EXPECT_EQ(config->codecProfile(), "main");
  EXPECT_EQ(config->codecLevel(), "4.1");
  EXPECT_EQ(config->keyFrameInterval(), 1);
  EXPECT_EQ(config->audioCodec(), "aac");
  EXPECT_EQ(config->audioSampleRate(), 48000);
  EXPECT_EQ(config->audioBitrate(), 128000);
  EXPECT_EQ(config->bFrames(), 0);
  EXPECT_TRUE(config->shouldMonitorBitrate());
  EXPECT_EQ(config->descript(), "1280 x 720 @ 2.5 Mbps");
  // Above 1,000,000 the rate shows in Mbps with one decimal, so 1000000 stays 1000 Kbps; Kbps
  // round to the nearest whole number, so 499 gives 0 and 500 gives 1.
  for (const auto& [bitrate, text] : std::vector<std::pair<int64_t, std::string>>{
           {2500000, "2.5 Mbps"}, {800000, "800 Kbps"}, {1000000, "1000 Kbps"}, {1000500, "1.0 Mbps"},
           {1001000, "1.0 Mbps"}, {499, "0 Kbps"}, {500, "1 Kbps"}})
    EXPECT_EQ(NZBroadcast::rateText(bitrate), text) << bitrate;
}

TEST(CloudRecordsTest, RenditionSetsFollowDetailsAndStart) {
  const auto b = NZBroadcast::createWithDetails(json::object());
  // The second a replaces the first in the dictionary and keeps its list position 2; the maximum
  // stays the first a at 2500000, since b only ties it.
  b->updateDetails({{"profiles", {profile("a", 2500000), profile("b", 2500000), profile("a", 900000)}}});
  // Same name: the later one replaces the earlier; equal bitrates keep the first maximum.
  EXPECT_EQ(b->transcodeCount(), 2);
  EXPECT_EQ(b->profileDictionary().at("a")->recommendedBitrate(), 900000);
  EXPECT_EQ(b->profileDictionary().at("a")->encoderIndex(), 2);
  EXPECT_EQ(b->maxBitrateProfileName(), "a");
  EXPECT_EQ(b->maxBitrateEncoderProfile()->recommendedBitrate(), 2500000);

  // Details without profiles leave no stale renditions and no maximum behind.
  b->updateDetails({{"title", "x"}});
  EXPECT_EQ(b->transcodeCount(), 0);
  EXPECT_FALSE(b->maxBitrateEncoderProfile());
  EXPECT_EQ(b->maxBitrateProfileName(), std::nullopt);

  b->updateStartInfo({{"profiles", {profile("s1", 800000), profile("s2", 1500000)}},
                      {"stream", {{"protocol", "split"}}}});
  EXPECT_EQ(b->transcodeCount(), 2);
  EXPECT_EQ(b->maxBitrateProfileName(), "s2");
  // A split stream gives an empty address, so the URL is not valid.
  EXPECT_FALSE(b->url()->isValid());  // not RTMP: an empty address

  struct Case {
    int width;
    int height;
    int expectWidth;
    int expectHeight;
  };
  // Audio only keeps a single rendition from the highest profile, hi; its size is kept, or 640 ×
  // 360 when zero, and bitrates and frame rate are fixed.
  for (const Case c : {Case{1280, 720, 1280, 720}, Case{0, 0, 640, 360}}) {
    const auto audio = NZBroadcast::createWithDetails({{"features", {{"audio_only", true}}}});
    audio->updateStartInfo({{"profiles", {profile("lo", 300000, c.width, c.height), profile("hi", 900000, c.width, c.height)}}});
    ASSERT_EQ(audio->transcodeCount(), 1);
    const auto p = audio->maxBitrateEncoderProfile();
    // The single dictionary entry is the same object as the maximum profile.
    EXPECT_EQ(audio->profileDictionary().begin()->second, p);
    EXPECT_EQ(p->name(), "hi");
    EXPECT_EQ(p->width(), c.expectWidth);
    EXPECT_EQ(p->height(), c.expectHeight);
    EXPECT_EQ(p->recommendedBitrate(), 500000);
    EXPECT_EQ(p->minBitrate(), 40000);
    EXPECT_EQ(p->frameRate(), 15);
    EXPECT_EQ(p->descript(), "Audio w/Video Overlay");
    EXPECT_FALSE(p->shouldMonitorBitrate());
  }
  LogCapture log;
  const auto empty = NZBroadcast::createWithDetails({{"features", {{"audio_only", true}}}});
  // An audio-only broadcast whose start brings no profiles gets no rendition at all.
  empty->updateStartInfo(json::object());
  EXPECT_EQ(empty->transcodeCount(), 0);
}

TEST(CloudRecordsTest, CredentialsAreMaskedInDebugOutput) {
  const json stream = {{"protocol", "sftp"}, {"host", "h"}, {"user", "u"}, {"password", "pw-1"},
                       {"private_key", "-----BEGIN KEY-----"}};
  const auto ftp = NZFTPProperties::create(stream);
  const auto aws = NZAWSProperties::create({{"bucket", "b"}, {"key", "AKIA1"}, {"secret", "sec-1"}});
  const auto details = NZBroadcastDetails::create({{"teststreams", {stream}}, {"title", "t"}});
  // Descriptions and filtered dumps of every record leave out the password, the private key, the
  // access key and the secret.
  for (const std::string& text : {ftp->description(), aws->description(), details->FilteredDebugString(),
                                  NZStreamProtocol::create(stream)->FilteredDebugString()}) {
    for (const char* secret : {"pw-1", "-----BEGIN KEY-----", "AKIA1", "sec-1"})
      EXPECT_EQ(text.find(secret), std::string::npos) << text;
  }
  // Masking touches only the text output; the accessors still return the credentials.
  EXPECT_EQ(ftp->password(), "pw-1");  // the uploader still gets the credential
  EXPECT_EQ(aws->secret(), "sec-1");
}

TEST(CloudRecordsTest, HostileAnswersNeverCrash) {
  // Nulls, booleans, huge numbers, numeric text out of range, mixed arrays and an object holding
  // null, placed under every key the records read.
  const std::vector<json> values = {nullptr, true, -1, 1e300, -1e300, "abc", "1e999", json::array({1, "x"}),
                                    json::object({{"x", nullptr}})};
  const std::vector<std::string> keys = {"profiles", "stream", "preview_sets", "master_indexes", "sites", "endpoints",
                                         "features", "section", "teststreams", "sub_streams", "video_bitrate",
                                         "width", "fps", "protocol", "file_endpoint", "chunk_stream", "version",
                                         "broadcasts", "eula", "user", "error", "success"};
  for (const auto& v : values) {
    json hostile = json::object();
    for (const auto& k : keys) hostile[k] = v;
    // The profile list holds a copy of the hostile object itself, nesting every bad key one level
    // down.
    hostile["profiles"] = json::array({v, hostile});  // a profile that is itself hostile
    hostile["stream"] = {{"protocol", "rtmp"}, {"file_endpoint", hostile}};
    SCOPED_TRACE(v.dump());
    EXPECT_TRUE(NZLoginInfo::create(hostile));
    EXPECT_TRUE(NZStartInfo::create(hostile));
    EXPECT_TRUE(NZBroadcastIndex::create(hostile));
    EXPECT_TRUE(NZTestStreamInfo::create(hostile));
    const auto b = NZBroadcast::createWithDetails(hostile);
    b->updateDetails(hostile);
    b->updateStartInfo(hostile);
    b->audioOnlyOverride();
    (void)b->title();
    (void)b->protocol();
    // Of the two profile entries at most one becomes a rendition.
    EXPECT_LE(b->transcodeCount(), 1);
    (void)NZStartInfo::create(hostile)->toString();
    (void)NZAPI::responseError(v);
  }
}

}  // namespace
