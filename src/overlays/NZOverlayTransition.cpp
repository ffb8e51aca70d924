/*
 * Loads a custom switcher transition from an opened package folder and plays it to the video
 * mixer. setInstance() hands over the package, and setup() marks the button configured with
 * placeholder names and queues load() on the load queue. load() reads the PNG frames and
 * overlay.html off the calling thread, then publishes one Frames list under the mutex, but only if
 * no later setup or tear-down has bumped the generation. getNextImageWithSize() takes its own
 * reference to that list when a run starts, picks the frame for the elapsed time, posts the cut
 * notification once and ends the run after the last frame. Observers hear of changes only after
 * the mutex is released.
 */
#include "overlays/NZOverlayTransition.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "mixer/CompositeImage.h"
#include "mixer/HXSplashImage.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kCustom = "Custom";

// A name made of decimal digits only, as its value.
std::optional<uint64_t> numericName(const std::string& name) {
  // Names over 18 digits are refused, so any accepted value fits in uint64_t; from_chars also
  // refuses a sign, so "-1" and "+1" are not numeric.
  if (name.empty() || name.size() > 18) return std::nullopt;
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), value);
  // A partial parse such as "12a" leaves end short of the text, so the name is not numeric.
  if (ec != std::errc() || end != name.data() + name.size()) return std::nullopt;
  return value;
}

// The name without its last extension: "12.png" gives "12", which is what the frame order
// compares.
std::string stem(const std::string& name) { return fs::path(name).stem().string(); }

std::optional<std::string> firstMatch(const std::string& text, const std::regex& pattern) {
  std::smatch match;
  if (!std::regex_search(text, match, pattern)) return std::nullopt;
  return match.str(0);
}

std::optional<std::string> quotedValue(const std::string& html, const std::regex& line) {
  // The match runs from the first to the last quote of the found text, and '.' does not cross a
  // line break.
  static const std::regex kQuoted("\".+\"");
  const auto found = firstMatch(html, line);
  if (!found) return std::nullopt;
  const auto quoted = firstMatch(*found, kQuoted);
  if (!quoted || quoted->size() < 2) return std::nullopt;
  // Strips the outer quotes: `var transitionName = "Wipe";` gives Wipe.
  return quoted->substr(1, quoted->size() - 2);
}

std::optional<std::vector<uint8_t>> readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A read error gives nothing rather than a partial file.
  if (in.bad()) return std::nullopt;
  return bytes;
}

}  // namespace

std::shared_ptr<NZOverlayTransition> NZOverlayTransition::create() { return create(Environment{}); }

std::shared_ptr<NZOverlayTransition> NZOverlayTransition::create(Environment environment) {
  return std::shared_ptr<NZOverlayTransition>(new NZOverlayTransition(std::move(environment)));
}

NZOverlayTransition::NZOverlayTransition(Environment environment) : env_(std::move(environment)) {
  // Each dependency left null in the Environment falls back to its process-wide default, so
  // center, clock and loadQueue are all set after construction.
  if (!env_.center) env_.center = &NotificationCenter::defaultCenter();
  if (!env_.clock) env_.clock = Clock::system();
  if (!env_.loadQueue) env_.loadQueue = DispatchQueue::global(DispatchQueue::QoS::Background);
}

NZOverlayTransition::~NZOverlayTransition() = default;

std::vector<std::string> NZOverlayTransition::sortedFrameNames(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());  // a fixed start whatever the listing order
  // Then reorders by stem: two numeric stems by value ("2.png" before "10.png"), otherwise by stem
  // text. Equal keys keep the order of the first sort, so "01.png" stays before "1.png".
  std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    const std::string sa = stem(a), sb = stem(b);
    const auto na = numericName(sa), nb = numericName(sb);
    if (na && nb) return *na < *nb;
    return sa < sb;
  });
  return names;
}

std::vector<std::string> NZOverlayTransition::frameFiles(const std::vector<std::string>& names) {
  std::vector<std::string> frames;
  for (const auto& name : sortedFrameNames(names))
    if (fs::path(name).extension().string().find("png") != std::string::npos) frames.push_back(name);
  return frames;
}

NZOverlayTransition::PageVariables NZOverlayTransition::parseOverlayHTML(const std::string& html) {
  // Only the first matching line counts. The delay's value must start with a digit, so a negative
  // or quoted delay is not found and cutDelay stays empty.
  static const std::regex kCutDelayLine(R"(\s*var\stransitionCutDelay\s*=\s*\d.*;)");
  static const std::regex kNameLine(R"(\s*var\stransitionName\s*=\s*".+";)");
  static const std::regex kAbbreviatedLine(R"(\s*var\stransitionAbbreviatedName\s*=\s*".+";)");
  static const std::regex kNumber(R"(\d+(\.\d*)?)");
  PageVariables result;
  if (const auto line = firstMatch(html, kCutDelayLine)) {
    // The whole number, read the same in every locale.
    if (const auto number = firstMatch(*line, kNumber)) {
      float value = 0;
      const auto [end, ec] = std::from_chars(number->data(), number->data() + number->size(), value);
      // A value from_chars rejects, or an infinite one, leaves cutDelay empty, and placeCut then
      // uses its three-quarter default.
      if (ec == std::errc() && std::isfinite(value)) result.cutDelay = value;
    }
  }
  result.name = quotedValue(html, kNameLine);
  result.abbreviatedName = quotedValue(html, kAbbreviatedLine);
  return result;
}

void NZOverlayTransition::placeCut(Frames& frames, size_t count, float cutDelay) {
  // Example: 40 frames last 40 × 0.0333 = 1.332 s.
  frames.duration = static_cast<float>(static_cast<double>(count) * kFrameDurationSec);
  frames.cutDelay = cutDelay;
  // With no frames the duration is 0 and the division below would be by zero, so cutFrame keeps
  // its default.
  if (count == 0) return;
  // A zero delay means three quarters in: 0.999 s for 40 frames, giving cut frame lround(0.999 ×
  // 40 / 1.332) = 30.
  if (frames.cutDelay == 0) frames.cutDelay = 0.75f * frames.duration;
  // A delay past the end is clamped. For example, 10 s on 40 frames gives lround(40) = 40, and the
  // min below then puts the cut on the last frame, 39.
  if (frames.cutDelay > frames.duration) frames.cutDelay = frames.duration;
  const long cut = std::lround(frames.cutDelay * static_cast<float>(count) / frames.duration);
  frames.cutFrame = static_cast<int32_t>(std::min<long>(cut, static_cast<long>(count) - 1));
}

void NZOverlayTransition::setInstance(std::shared_ptr<void> instance) {
  // The old package is torn down first, so its pending load goes stale and observers hear the
  // cleared state before the new setup.
  if (hasInstance()) tearDown();
  {
    MutexLock lock(mutex_);
    // The void pointer is cast without a check, so callers must pass an OverlayOpenInstance or
    // null.
    instance_ = std::static_pointer_cast<OverlayOpenInstance>(instance);
  }
  // Null leaves the transition torn down.
  if (instance) setup();
}

bool NZOverlayTransition::hasInstance() const {
  MutexLock lock(mutex_);
  return instance_ != nullptr;
}

void NZOverlayTransition::setInProgress(bool inProgress) {
  // exchange returns the old value, so observers hear only real changes, once each.
  if (inProgress_.exchange(inProgress) != inProgress) observers_.notify("inProgress");
}

NZOverlayTransition::Changes NZOverlayTransition::setConfiguredLocked(bool configured) {
  Changes changes;
  changes.configured = isConfigured_.exchange(configured) != configured;
  return changes;
}

NZOverlayTransition::Changes NZOverlayTransition::setNamesLocked(std::string name, std::string abbreviated) {
  Changes changes;
  // Only the abbreviated name is reported; notify has no key for name_.
  changes.abbreviatedName = abbreviatedName_ != abbreviated;
  name_ = std::move(name);
  abbreviatedName_ = std::move(abbreviated);
  return changes;
}

// Called with the mutex released, so observer callbacks do not run under the lock.
void NZOverlayTransition::notify(const Changes& changes) {
  if (changes.configured) observers_.notify("isConfigured");
  if (changes.abbreviatedName) observers_.notify("abbreviatedName");
}

std::string NZOverlayTransition::abbreviatedName() const {
  MutexLock lock(mutex_);
  return abbreviatedName_;
}

std::string NZOverlayTransition::name() const {
  MutexLock lock(mutex_);
  return name_;
}

std::shared_ptr<const NZOverlayTransition::Frames> NZOverlayTransition::frames() const {
  MutexLock lock(mutex_);
  return frames_;
}

void NZOverlayTransition::setup() {
  std::string folder;
  uint64_t generation = 0;
  Changes changes;
  {
    MutexLock lock(mutex_);
    // Without a container path nothing is scheduled and the generation is not bumped.
    userFilePath_ = instance_ ? instance_->containerPath : std::string();
    folder = userFilePath_;
    if (folder.empty()) {
      HXLogError("Error: Tried to initialize overlay view without container path");
      return;
    }
    // Bumping the generation makes any load still running for an earlier package drop its result.
    generation = ++generation_;
    changes = setNamesLocked(kCustom, kCustom);
    // The button is usable while the frames load.
    changes.configured = setConfiguredLocked(true).configured;
  }
  notify(changes);
  std::weak_ptr<NZOverlayTransition> weak = weak_from_this();
  // The counter is shared by pointer so the task can decrement it even after this object is gone.
  // The weak pointer keeps the queue from holding the transition alive, and a destroyed transition
  // skips the load.
  auto running = loadsRunning_;
  ++*running;
  env_.loadQueue->async([weak, folder, generation, running] {
    if (auto self = weak.lock()) self->load(folder, generation);
    --*running;
  });
}

// Runs on the load queue. All file reading and decoding happen before the mutex is taken, so
// readers of frames() never wait on disk.
void NZOverlayTransition::load(std::string folder, uint64_t generation) {
  auto frames = std::make_shared<Frames>();
  const fs::path images = fs::path(folder) / "images";
  std::error_code ec;
  if (fs::is_directory(images, ec)) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(images, ec)) names.push_back(entry.path().filename().string());
    for (const auto& name : frameFiles(names)) {
      auto bytes = readFile(images / name);
      // An unreadable or undecodable file is skipped, and bytes are kept only for decoded frames,
      // so data stays parallel to images.
      if (!bytes) continue;
      auto picture = HXSplashImage::decodePicture(*bytes);
      if (!picture) continue;  // not a picture: skipped
      frames->images.push_back(std::move(picture));
      frames->data.push_back(std::move(*bytes));
    }
  }
  PageVariables page;
  if (const auto html = readFile(fs::path(folder) / "overlay.html"))
    page = parseOverlayHTML(std::string(html->begin(), html->end()));
  // The count is the number of decoded frames, not the number of files listed.
  placeCut(*frames, frames->images.size(), page.cutDelay.value_or(0));
  int64_t index = 0;
  std::string name;
  Changes changes;
  {
    MutexLock lock(mutex_);
    if (generation != generation_) return;  // another package or a tear-down came since
    if (instance_) index = instance_->index.value_or(0);
    // A package with no usable frames ends with configured false, clearing the button that setup()
    // enabled.
    if (frames->images.empty()) {
      changes = tearDownLocked();
    } else {
      frames_ = frames;
      changes = setNamesLocked(page.name.value_or(kCustom), page.abbreviatedName.value_or(kCustom));
      changes.configured = setConfiguredLocked(true).configured;
    }
    name = name_;
  }
  notify(changes);
  // Logged from the local list, which stays valid even if frames_ is replaced after the lock is
  // released.
  const Rect2D last = frames->images.empty() ? Rect2D{} : frames->images.back()->extent();
  HXLogInfo("New Transition: {} index: {} cut delay: {:f} size: {:f} x {:f}", name, index, frames->cutDelay,
            last.size.width, last.size.height);
}

NZOverlayTransition::Changes NZOverlayTransition::tearDownLocked() {
  // A running transition keeps its own reference to the frames it plays.
  ++generation_;
  frames_.reset();
  userFilePath_.clear();
  Changes changes = setNamesLocked({}, {});
  changes.configured = setConfiguredLocked(false).configured;
  return changes;
}

void NZOverlayTransition::tearDown() {
  Changes changes;
  {
    MutexLock lock(mutex_);
    changes = tearDownLocked();
  }
  notify(changes);
}

// Called by the mixer for each output frame. Run state is touched only here, without the lock, and
// frames() is read once per run.
CompositeImagePtr NZOverlayTransition::getNextImageWithSize(Size2D size) {
  int64_t index = 0;
  const auto now = env_.clock->now();
  if (!running_) {
    // Idle until inProgress is set. The first call of a run shows frame 0 and stamps the start
    // time.
    if (!inProgress_.load()) return nullptr;
    runFrames_ = frames();
    running_ = true;
    cutComplete_ = false;
    transitionStartTime_ = now;
  } else if (runFrames_ && runFrames_->duration > 0) {
    const float elapsed = std::chrono::duration<float>(now - transitionStartTime_).count();
    // Example: 40 frames over 1.332 s at 0.5 s elapsed gives lround(0.5 / 1.332 × 40) = 15.
    index = std::lround(elapsed / runFrames_->duration * static_cast<float>(runFrames_->images.size()));
  }
  const size_t count = runFrames_ ? runFrames_->images.size() : 0;
  // Every index at or past cutFrame qualifies, so a skipped cut frame still posts the cut, once
  // per run.
  if (count > 0 && index >= runFrames_->cutFrame && !cutComplete_) {
    cutComplete_ = true;
    env_.center->post(kCutToTargetCamera);
  }
  if (index >= 0 && static_cast<size_t>(index) < count) {
    const auto& frame = runFrames_->images[static_cast<size_t>(index)];
    const Rect2D extent = frame->extent();
    // A frame with no area is returned unscaled instead of being divided by zero.
    if (extent.size.width <= 0 || extent.size.height <= 0) return frame;
    // The output size is truncated to whole pixels before the scale factors are taken.
    const auto width = static_cast<float>(static_cast<int32_t>(size.width));
    const auto height = static_cast<float>(static_cast<int32_t>(size.height));
    return frame->scaled(width / static_cast<float>(extent.size.width),
                         height / static_cast<float>(extent.size.height));
  }
  // The run is over: the next fire starts again at the first frame.
  running_ = false;
  runFrames_.reset();
  // Observers hear that the run is over. An empty or missing frame list ends a run on its first
  // call.
  setInProgress(false);
  return nullptr;
}
