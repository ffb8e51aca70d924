// The stream thumbnail uploader against the FTP test server: the index file as the
// platform reads it, the range start kept from an earlier run, numbered previews, and
// the cases that give no uploader.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>

#include "DestinationsTestSupport.h"
#include "cloud/NZBroadcast.h"
#include "cloud/UploaderTestSupport.h"
#include "destinations/HXRTMPStreamingService.h"
#include "destinations/HXTessaryStreamingService.h"
#include "destinations/HXThumbnailUploader.h"
#include "encoding/EncoderTestSupport.h"
#include "foundation/HXStreamStats.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using destinations_test::DestinationRig;
using nlohmann::json;

namespace {

// The password given to the FTP test server, and the one that ftpStream sends back to it.
constexpr const char* kPassword = "thumb-test-pw-5519";

class ThumbnailUploaderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new fs::path(makeScratchDir("strevio-thumbs"));
    Process::Options options;
    options.executable = "/usr/bin/python3";
    options.arguments = {STREVIO_SOURCE_DIR "/tests/servers/ftp_server.py", (*root_ / "srv").string(), kPassword};
    std::string error;
    server_ = TestPeer::start(options, "", &error).release();
    ASSERT_NE(server_, nullptr) << error;
    host_ = new std::string("127.0.0.1:" + server_->firstLine());
  }
  static void TearDownTestSuite() {
    delete server_;
    fs::remove_all(*root_);
    delete root_;
    delete host_;
  }

  // The cloud service current, with broadcast `id` started by `stream` and `previewSets`.
  void startBroadcast(int id, const json& stream, const json& previewSets) {
    // The cloud service is made current, and its only broadcast carries the start info that the
    // uploader reads.
    rig.manager->setStreamingService(rig.manager->tessaryStreamingService());
    auto broadcast = NZBroadcast::createWithDetails({{"id", id}, {"title", "Thumbs"}});
    json start = {{"success", true}, {"stream", stream}};
    // preview_sets is left out when null, so a case can test its absence.
    if (!previewSets.is_null()) start["preview_sets"] = previewSets;
    broadcast->updateStartInfo(start);
    rig.manager->tessaryStreamingService()->setBroadcasts({broadcast});
    rig.drain();
    // Callers wrap this in ASSERT_NO_FATAL_FAILURE so a failure here stops the test.
    ASSERT_EQ(rig.manager->tessaryStreamingService()->selectedBroadcast(), broadcast);
  }
  json ftpStream(const std::string& path) const {
    return {{"protocol", "ftp"}, {"host", *host_}, {"user", "strevio"}, {"password", kPassword}, {"path", path}};
  }
  // Returns null when no uploader can be made. ManualClock with Advance lets retry waits pass
  // without real time.
  std::shared_ptr<HXThumbnailUploader> create() {
    HXThumbnailUploader::Environment e;
    e.manager = rig.manager.get();
    e.settings = rig.settings.get();
    e.localFolder = rig.dir.path();
    e.clock = std::make_shared<ManualClock>(ManualClock::Waits::Advance);  // retries pass at once
    return HXThumbnailUploader::create(e);
  }
  static fs::path remote(const std::string& path) { return *root_ / "srv" / path; }

  static inline fs::path* root_ = nullptr;
  static inline TestPeer* server_ = nullptr;
  static inline std::string* host_ = nullptr;
  DestinationRig rig;
};

// A single preview set named thumbs. Its name becomes the folder under the stream path, for
// example /broadcasts/77/thumbs.
const json kThumbs = json::array({{{"name", "thumbs"}, {"format", "jpg"}, {"fps", "0.5"}, {"width", 160}, {"height", 90}}});

}  // namespace

// The first run writes ranges [[0,null]] with offset 0. A second run reads a range start of 754
// from the remote index as goLiveTime. Its call with 12 and 3 keeps 754 and updates only the
// offset, to 3.
TEST_F(ThumbnailUploaderTest, IndexFileKeepsTheFirstRunsRangeStart) {
  ASSERT_NO_FATAL_FAILURE(startBroadcast(77, ftpStream("/broadcasts/77"), kThumbs));
  auto first = create();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->imageDestination(), "/broadcasts/77/thumbs");
  EXPECT_EQ(first->baseUrl(), "");
  first->uploadPreviewSetJson(0, 0);
  first->sync();
  EXPECT_TRUE(first->indexUploaded());
  EXPECT_EQ(readFile(remote("broadcasts/77/thumbs/info.json")),
            R"({"ranges":[[0,null]],"offset":0,"frame_rate":0,"format":"jpg","width":160,"height":90})");

  // A later run on the same broadcast reads the range start back and keeps it.
  writeFile(remote("broadcasts/77/thumbs/info.json"), R"({"ranges":[[754,null]],"offset":0})");
  auto second = create();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->goLiveTime(), 754);
  second->uploadPreviewSetJson(12, 3);
  second->sync();
  EXPECT_EQ(readFile(remote("broadcasts/77/thumbs/info.json")),
            R"({"ranges":[[754,null]],"offset":3,"frame_rate":0,"format":"jpg","width":160,"height":90})");
}

// A format holding a quote and a backslash must still produce parseable JSON, with the text
// unchanged and fps 2 as frame_rate 2.
TEST_F(ThumbnailUploaderTest, ACloudTextWithAQuoteStillMakesAnIndexFile) {
  json sets = kThumbs;
  sets[0]["format"] = "jp\"g\\";
  sets[0]["fps"] = 2;
  ASSERT_NO_FATAL_FAILURE(startBroadcast(78, ftpStream("/broadcasts/78"), sets));
  auto uploader = create();
  ASSERT_TRUE(uploader);
  uploader->uploadPreviewSetJson(5, 0);
  uploader->sync();
  const json index = json::parse(readFile(remote("broadcasts/78/thumbs/info.json")), nullptr, false);
  ASSERT_TRUE(index.is_object());
  EXPECT_EQ(index["format"], "jp\"g\\");
  EXPECT_EQ(index["frame_rate"], 2);
  EXPECT_EQ(index["ranges"], json::parse("[[5,null]]"));
}

TEST_F(ThumbnailUploaderTest, DueFramesBecomeNumberedPreviews) {
  ASSERT_NO_FATAL_FAILURE(startBroadcast(79, ftpStream("/broadcasts/79"), kThumbs));
  // Live status with a start offset of 40.7 s. The expected previews are numbered 41, 42 and 43,
  // and 44 must not exist.
  rig.setStatus(HXStreamingStatusStreamingToEvent);
  rig.settings->streamStats()->setStreamStartOffset(40.7);
  auto uploader = create();
  ASSERT_TRUE(uploader);
  uploader->uploadPreviewSetJson(0, 0);
  // Half a preview a second from frames 10 s to 15 s into the stream (every half
  // second): the first is due at once (slot 5), then the first past each 2 s.
  for (int i = 0; i <= 30 * 5; i += 15) uploader->postThumbnailFromSample(enctest::makeFrame(320, 180, i));
  uploader->sync();
  for (const char* name : {"41.jpg", "42.jpg", "43.jpg"}) {
    SCOPED_TRACE(name);
    const std::string jpeg = readFile(remote(std::string("broadcasts/79/thumbs/") + name));
    ASSERT_GT(jpeg.size(), 4u);
    // 0xFF 0xD8 is the JPEG start-of-image marker, so each upload is a JPEG.
    EXPECT_EQ(static_cast<unsigned char>(jpeg[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(jpeg[1]), 0xD8);
  }
  EXPECT_FALSE(fs::exists(remote("broadcasts/79/thumbs/44.jpg")));
  EXPECT_FALSE(fs::exists(rig.dir.path() / "41.jpg"));  // the local copy goes
}

TEST_F(ThumbnailUploaderTest, NoUploaderWithoutUsableEndpoints) {
  struct Case {
    const char* label;
    json stream;
    json previewSets;
    const char* log;
  };
  const Case cases[] = {
      {"no preview sets", ftpStream("/x"), nullptr, "No Thumbnail Info sent from CMS"},
      {"unknown protocol", {{"protocol", "webdav"}}, kThumbs, "Failed to connect to host:  protocol: webdav"},
      {"wrong password", {{"protocol", "ftp"}, {"host", "127.0.0.1:1"}, {"user", "u"}, {"password", "p"}, {"path", "/"}},
       kThumbs, "Failed to connect to host: 127.0.0.1:1 protocol: ftp"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.label);
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(startBroadcast(80, k.stream, k.previewSets));
    EXPECT_EQ(create(), nullptr);
    EXPECT_EQ(log.count(k.log), 1);
  }
  // Another destination has no thumbnails.
  LogCapture log;
  // With RTMP current, create gives no uploader and logs once that thumbnails need the cloud
  // service.
  rig.manager->setStreamingService(rig.manager->rtmpStreamingService());
  EXPECT_EQ(create(), nullptr);
  EXPECT_EQ(log.count("Thumbnails only relevant to Tessary Streaming Service"), 1);
}
