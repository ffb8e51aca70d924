/*
 * Tests the picture scaler that pages call with a path, a target size, a scale type, two
 * pass-through values and a handler name. A valid request resolves the picture, writes a scaled
 * copy beside it named stem_width_height_type with a lowercase extension, and answers through
 * env.answer with the copy's file URL followed by the two pass-through values. Invalid requests
 * get no answer. Pictures outside the container, pictures that are not PNG or JPEG, and requests
 * that find the queue full are answered with the picture's own URL. ffmpeg makes the pictures and
 * ffprobe reads back their codec and size.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "overlays/OverlayImageScaler.h"
#include "overlays/ScaledImageFile.h"
#include "platform/DispatchQueue.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Runs a shell command and returns its output without trailing line ends; empty if the pipe cannot
// be opened.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  char buf[1024];
  while (pipe && std::fgets(buf, sizeof buf, pipe)) out += buf;
  if (pipe) ::pclose(pipe);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// A picture made by the ffmpeg program; its type follows the name's extension.
void makePicture(const fs::path& path, int width, int height) {
  fs::create_directories(path.parent_path());
  // A single red frame of the given size from lavfi's colour source, encoded as PNG for .png or
  // .PNG and as JPEG (mjpeg) otherwise; the quotes keep paths with spaces whole.
  const std::string command = "ffmpeg -v error -y -f lavfi -i 'color=c=red:s=" + std::to_string(width) + "x" +
                              std::to_string(height) + "' -frames:v 1 -update 1 -f image2 -c:v " +
                              (path.extension() == ".png" || path.extension() == ".PNG" ? "png" : "mjpeg") +
                              " '" + path.string() + "'";
  // A failing ASSERT here only returns from makePicture; the calling test carries on.
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// "codec,width,height" as ffprobe reads the file.
std::string probe(const fs::path& path) {
  return run("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height -of csv=p=0 '" +
             path.string() + "'");
}

void writeText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// One call of env.answer: the page function to call and its arguments.
struct Answer {
  std::string function;
  json arguments;
};

class OverlayImageScalerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.path().empty());
    // Canonical, so expected URLs match even when the temporary folder is reached through a link.
    container_ = fs::canonical(tmp_.path()) / "Containers" / "instance";
    outside_ = fs::canonical(tmp_.path()) / "outside";
    fs::create_directories(container_);
    fs::create_directories(outside_);
    OverlayImageScaler::Environment env;
    env.instanceFolder = container_.string();
    // Instance folder and container root are the same folder, so anything outside container_
    // counts as outside.
    env.containerRoot = container_.string();
    env.answer = [this](const std::string& function, const json& arguments) {
      answers_.push_back({function, arguments});
    };
    scaler_ = std::make_unique<OverlayImageScaler>(std::move(env));
    // The 4 × 4 picture that request() uses as its marker.
    makePicture(container_ / "probe.png", 4, 4);
  }

  // Sends a request and waits for its answer; none when the request gets no answer
  // (checked by a later request that must be answered after it on the same queues).
  std::optional<Answer> request(const json& path, const json& width, const json& height, const json& type,
                                const json& handler = "imageScaled") {
    const size_t before = answers_.size();
    scaler_->scaleImage(path, width, height, type, "logo-element", true, handler);
    scaler_->scaleImage("probe.png", 1, 1, "marker", nullptr, nullptr, "probed");
    EXPECT_TRUE(eventually([&] { return !answers_.empty() && answers_.back().function == "probed"; }));
    std::optional<Answer> out;
    // Two new answers mean the real one came before the marker; one means the request went
    // unanswered.
    if (answers_.size() == before + 2) out = answers_[before];
    answers_.clear();
    return out;
  }

  TempDir tmp_;
  fs::path container_, outside_;
  std::vector<Answer> answers_;
  std::unique_ptr<OverlayImageScaler> scaler_;
};

}  // namespace

TEST(ScaledImageFile, SizeRuleOfTheScaleTypes) {
  struct Case {
    uint32_t w, h;
    int width, height;
    const char* type;
    ScaledImageFile::Size expected;
  };
  // contain fits inside (400 × 400 into 200 × 100 scales by min(0.5, 0.25) = 0.25 to 100 × 100),
  // fill and stretch cover (max gives 0.5, so 200 × 200); 3 × 7 contain gives 1 × 2, so widths are
  // not truncated to zero, and a result of 100000 × 100000 comes back as 0 × 0.
  const Case cases[] = {
      {400, 400, 200, 100, "contain", {100, 100}}, {400, 400, 200, 100, "fill", {200, 200}},
      {400, 400, 200, 100, "stretch", {200, 200}}, {100, 400, 200, 100, "contain", {25, 100}},
      {100, 400, 200, 100, "fill", {200, 800}},    {400, 100, 100, 200, "fill", {800, 200}},
      {400, 100, 100, 200, "contain", {100, 25}},  {3, 3, 2, 2, "fill", {2, 2}},
      {3, 7, 2, 2, "contain", {1, 2}},              {10, 10, 100000, 100000, "fill", {0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " at " << c.width << "x" << c.height << " " << c.type);
    EXPECT_EQ(ScaledImageFile::scaledSize(c.w, c.h, c.width, c.height, c.type), c.expected);
  }
}

TEST_F(OverlayImageScalerTest, PngAndJpegPicturesAreScaledOnceAndAnsweredWithTheCopy) {
  struct Case {
    const char* picture;
    int w, h;
    json width, height;
    const char* type;
    const char* copy;
    const char* probed;
  };
  // Sizes may be strings, with or without px, or fractions like 200.7 (named as 200); cover
  // behaves like fill; 400 × 200 filling 100 × 100 scales by 0.5 to 200 × 100; the copy's
  // extension is lowercased (.JPEG to .jpeg).
  const Case cases[] = {
      {"square.png", 400, 400, 200, 100, "contain", "square_200_100_contain.png", "png,100,100"},
      {"square.png", 400, 400, 200, 100, "fill", "square_200_100_fill.png", "png,200,200"},
      {"square.png", 400, 400, "200", "100px", "cover", "square_200_100_cover.png", "png,200,200"},
      {"tall.png", 100, 400, 200, 100, "contain", "tall_200_100_contain.png", "png,25,100"},
      {"pics/photo.jpg", 400, 400, 200.7, 100, "contain", "pics/photo_200_100_contain.jpg", "mjpeg,100,100"},
      {"pics/Shout.JPEG", 400, 200, 100, 100, "fill", "pics/Shout_100_100_fill.jpeg", "mjpeg,200,100"},
      {"Upper.PNG", 40, 40, 20, 20, "contain", "Upper_20_20_contain.png", "png,20,20"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.picture) + " " + c.type);
    if (!fs::exists(container_ / c.picture)) makePicture(container_ / c.picture, c.w, c.h);
    // A capture per case, so only this case's log lines are counted.
    LogCapture log;
    const auto answer = request(c.picture, c.width, c.height, c.type);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->function, "imageScaled");
    const fs::path copy = container_ / c.copy;
    // The answer echoes the request's pass-through values after the copy's URL.
    EXPECT_EQ(answer->arguments, (json{OverlayImageScaler::fileUrl(copy.string()), "logo-element", true}));
    EXPECT_EQ(probe(copy), c.probed);

    // The second identical request is answered from the copy without scaling again.
    writeText(copy, "cached");
    const auto again = request(c.picture, c.width, c.height, c.type);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->arguments[0], OverlayImageScaler::fileUrl(copy.string()));
    // The text survives, so the copy was reused by name rather than rewritten.
    EXPECT_EQ(readText(copy), "cached");
    int scaled = 0;
    for (const auto& line : log.messages()) {
      // Each scaling logs its type, so one matching line across both requests means only one
      // scaling ran.
      scaled += line.find(std::string("using: [") + c.type + "]") != std::string::npos;
    }
    EXPECT_EQ(scaled, 1);
  }
}

TEST_F(OverlayImageScalerTest, PathsAsFileUrlsWithEscapesAndOtherPictureTypes) {
  makePicture(container_ / "my logo.png", 40, 20);
  // %20 in a file URL is decoded to a space to find the file, and the answer escapes it again.
  const auto escaped = request("file://" + (container_ / "my%20logo.png").string(), 20, 20, "contain");
  ASSERT_TRUE(escaped);
  EXPECT_TRUE(fs::exists(container_ / "my logo_20_20_contain.png"));
  EXPECT_EQ(escaped->arguments[0], "file://" + (container_ / "my%20logo_20_20_contain.png").string());

  // The extension is the last one; a dot in a folder name is not one.
  makePicture(container_ / "v1.2/team.logo.Jpg", 40, 40);
  // Stem team.logo; .Jpg is lowercased in the copy's name.
  const auto dotted = request("v1.2/team.logo.Jpg", 20, 20, "fill");
  ASSERT_TRUE(dotted);
  EXPECT_EQ(dotted->arguments[0], OverlayImageScaler::fileUrl((container_ / "v1.2/team.logo_20_20_fill.jpg").string()));
  EXPECT_EQ(probe(container_ / "v1.2/team.logo_20_20_fill.jpg"), "mjpeg,20,20");
  writeText(container_ / "pics.png/logo", "x");
  // A file with no extension of its own is answered with itself and not copied.
  const auto bare = request("pics.png/logo", 20, 20, "fill");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->arguments[0], OverlayImageScaler::fileUrl((container_ / "pics.png/logo").string()));

  writeText(container_ / "anim.gif", "GIF89a");
  // GIF is not scaled; the answer is the original file's URL.
  const auto gif = request("anim.gif", 20, 20, "contain");
  ASSERT_TRUE(gif);
  EXPECT_EQ(gif->arguments[0], OverlayImageScaler::fileUrl((container_ / "anim.gif").string()));
}

TEST_F(OverlayImageScalerTest, InvalidRequestsMissingAndUndecodablePicturesGetNoAnswer) {
  makePicture(container_ / "logo.png", 40, 40);
  writeText(container_ / "broken.png", "not a picture");
  struct Case {
    json path, width, height, type, handler;
  };
  // Each row breaks one rule: a zero or negative size, an empty or null type or handler, an empty
  // path, a non-numeric width, a handler that is not a plain name, a missing or undecodable file,
  // a bad or NUL percent escape, or a file URL with a host.
  const Case cases[] = {
      {"logo.png", 0, 10, "contain", "done"},      {"logo.png", 10, -5, "contain", "done"},
      {"logo.png", 10, 10, "", "done"},            {"logo.png", 10, 10, "contain", nullptr},
      {"logo.png", 10, 10, nullptr, "done"},       {"", 10, 10, "contain", "done"},
      {"logo.png", "abc", 10, "contain", "done"},  {"logo.png", 10, 10, "contain", "alert(1);done"},
      {"missing.png", 10, 10, "contain", "done"},  {"broken.png", 10, 10, "contain", "done"},
      {"logo%2.png", 10, 10, "contain", "done"},   {"logo.png%00", 10, 10, "contain", "done"},
      {"file://logo.png", 10, 10, "contain", "done"},
      {"file://localhost" + (container_ / "logo.png").string(), 10, 10, "contain", "done"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE((json{c.path, c.width, c.height, c.type, c.handler}.dump()));
    EXPECT_FALSE(request(c.path, c.width, c.height, c.type, c.handler).has_value());
  }
  EXPECT_FALSE(fs::exists(container_ / "logo_10_10_contain.png"));
  EXPECT_FALSE(fs::exists(container_ / "broken_10_10_contain.png"));
}

TEST_F(OverlayImageScalerTest, PicturesOutsideTheContainerGetNoCopyWrittenAnywhere) {
  makePicture(outside_ / "pic.png", 40, 40);
  fs::create_directory_symlink(outside_, container_ / "link");
  makePicture(container_ / "logo.png", 40, 40);
  // A copy's name taken by a link to a file outside: the link is replaced, never written through.
  writeText(outside_ / "victim.png", "keep");
  fs::create_symlink(outside_ / "victim.png", container_ / "logo_20_20_contain.png");

  const std::string outsideUrl = OverlayImageScaler::fileUrl((outside_ / "pic.png").string());
  struct Case {
    std::string path, type, expected;
  };
  // ../../outside/pic.png climbs from Containers/instance to the temporary root;
  // link/../outside/pic.png reaches outside_ only if link is followed before .. applies, so paths
  // resolve through links; a type with slashes falls back to the picture's own URL.
  const Case cases[] = {
      {"file://" + (outside_ / "pic.png").string(), "contain", outsideUrl},
      {"../../outside/pic.png", "contain", outsideUrl},
      {"link/pic.png", "contain", outsideUrl},
      {"file://" + (container_ / "link/../outside/pic.png").string(), "fill", outsideUrl},
      {"logo.png", "x/../../../../outside/evil", OverlayImageScaler::fileUrl((container_ / "logo.png").string())},
      {"logo.png", "contain", OverlayImageScaler::fileUrl((container_ / "logo_20_20_contain.png").string())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.type);
    const auto answer = request(c.path, 20, 20, c.type);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->arguments[0], c.expected);
  }
  // Only the two files made for the test may be in outside_, so no copy went there by any route.
  std::vector<std::string> outsideFiles;
  for (const auto& entry : fs::directory_iterator(outside_)) outsideFiles.push_back(entry.path().filename().string());
  std::sort(outsideFiles.begin(), outsideFiles.end());
  EXPECT_EQ(outsideFiles, (std::vector<std::string>{"pic.png", "victim.png"}));
  EXPECT_EQ(readText(outside_ / "victim.png"), "keep");
  // The link at the copy's name was replaced by a real 20 × 20 PNG while its target kept its text.
  EXPECT_FALSE(fs::is_symlink(container_ / "logo_20_20_contain.png"));
  EXPECT_EQ(probe(container_ / "logo_20_20_contain.png"), "png,20,20");
}

TEST_F(OverlayImageScalerTest, NoAnswerReachesAPageWhoseScalerIsGone) {
  makePicture(container_ / "logo.png", 400, 400);
  // A separate serial queue lets the test wait for the scaling work itself.
  auto work = DispatchQueue::serial("scaler-test");
  OverlayImageScaler::Environment env;
  env.instanceFolder = env.containerRoot = container_.string();
  env.workQueue = work;
  env.answer = [this](const std::string& function, const json& arguments) {
    answers_.push_back({function, arguments});
  };
  auto scaler = std::make_unique<OverlayImageScaler>(std::move(env));
  scaler->scaleImage("logo.png", 100, 100, "contain", 1, 1, "done");
  // Destroying the scaler right after queuing leaves the work to finish without it.
  scaler.reset();
  // The queued work still runs and posts its answer, which finds no page.
  work->sync([] {});
  EXPECT_TRUE(fs::exists(container_ / "logo_100_100_contain.png"));
  // Runs pending main-queue tasks, so an answer posted there would have arrived by now.
  DispatchQueue::drainMain();
  EXPECT_TRUE(answers_.empty());
}

TEST_F(OverlayImageScalerTest, AFullQueueAnswersWithThePictureItself) {
  makePicture(container_ / "logo.png", 40, 40);
  auto work = DispatchQueue::serial("scaler-test-busy");
  std::promise<void> release;
  // Blocks the work queue until release is set; shared_future keeps the lambda copyable.
  work->async([gate = release.get_future().share()] { gate.wait(); });
  OverlayImageScaler::Environment env;
  env.instanceFolder = env.containerRoot = container_.string();
  env.workQueue = work;
  env.answer = [this](const std::string& function, const json& arguments) {
    answers_.push_back({function, arguments});
  };
  OverlayImageScaler scaler(std::move(env));
  // kMaxPending + 1 requests; the pass-through value i shows which one was refused.
  for (size_t i = 0; i <= OverlayImageScaler::kMaxPending; ++i) {
    scaler.scaleImage("logo.png", 20, 20, "fill", int(i), true, "done");
  }
  // The newest request finds the queue full.
  EXPECT_TRUE(eventually([&] { return answers_.size() == 1; }));
  EXPECT_EQ(scaler.refusedCount(), 1u);
  // The refused request is the one with i == kMaxPending, answered at once with the picture's own
  // URL.
  EXPECT_EQ(answers_[0].arguments, (json{OverlayImageScaler::fileUrl((container_ / "logo.png").string()),
                                         int(OverlayImageScaler::kMaxPending), true}));
  release.set_value();
  // After release the kMaxPending queued requests are answered too, kMaxPending + 1 answers in
  // all, the last with the scaled copy.
  EXPECT_TRUE(eventually([&] { return answers_.size() == OverlayImageScaler::kMaxPending + 1; }));
  EXPECT_EQ(answers_.back().arguments[0], OverlayImageScaler::fileUrl((container_ / "logo_20_20_fill.png").string()));
}
