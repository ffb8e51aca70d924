// Scaled copies of an output page's PNG and JPEG pictures for its "scaleImage" bridge
// call: the copy "name_W_H_type.ext" is written next to the picture, reused on later
// requests, and its address goes back to the page function the page named. Copies are
// made only for pictures inside the container, compared on canonical paths, so a page's
// ".." or a link cannot get files written outside it; a picture outside is answered with
// its own address. Scaling runs on a serial queue of the scaler's own, answers on the
// answer queue (the main queue). Owner thread: the page's (the main thread); the scaler
// may go while work is queued: that work then sends no answer.
//
// Use from an output page's bridge:
//   OverlayImageScaler::Environment env;
//   env.instanceFolder = env.containerRoot = overlay.userFilePath();
//   env.answer = [page](const std::string& fn, const nlohmann::json& args) { page->callFunction(fn, args); };
//   scaler_ = std::make_unique<OverlayImageScaler>(std::move(env));
//   scaler_->scaleImage(path, width, height, scaleType, elementId, show, completionHandler);
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class DispatchQueue;

class OverlayImageScaler {
 public:
  static constexpr const char* kQueueLabel = "com.corvanetech.overlayScaleImageQueue";
  // Requests waiting for the scaling queue at most; more are answered at once with the
  // picture itself.
  static constexpr size_t kMaxPending = 64;

  // Calls the page function `function` (an identifier path) with `arguments` (an array).
  using Answer = std::function<void(const std::string& function, const nlohmann::json& arguments)>;

  struct Environment {
    std::string instanceFolder;  // the package instance folder: relative paths start here
    std::string containerRoot;   // copies are made only for pictures inside it
    // Page addresses beginning with it name files of the instance folder (the container
    // scheme of the page's host); empty: none.
    std::string pageUrlPrefix;
    // The address a page uses for a file; empty: its file URL.
    std::function<std::string(const std::string& path)> urlForFile;
    Answer answer;
    std::shared_ptr<DispatchQueue> answerQueue;  // null: the main queue
    std::shared_ptr<DispatchQueue> workQueue;    // null: a serial queue of its own
  };

  explicit OverlayImageScaler(Environment environment);
  ~OverlayImageScaler();
  OverlayImageScaler(const OverlayImageScaler&) = delete;
  OverlayImageScaler& operator=(const OverlayImageScaler&) = delete;

  // The page's call, arguments as it passed them (a left-out one is null). An invalid
  // request, a missing picture or one that cannot be decoded gets no answer; a failure
  // to make or write the copy answers with the picture itself. The answer's arguments:
  // (address of the picture to use, elementId, show).
  void scaleImage(const nlohmann::json& path, const nlohmann::json& width, const nlohmann::json& height,
                  const nlohmann::json& scaleType, const nlohmann::json& elementId, const nlohmann::json& show,
                  const nlohmann::json& completionHandler);

  // Overflow rule of the scaling queue: refuse the newest request when it is full.
  static bool refuses(size_t pending, size_t limit) { return pending >= limit; }
  uint64_t refusedCount() const { return refused_; }

  // "file://" and the path, escaped.
  static std::string fileUrl(const std::string& path);
  // `text` with its percent-escapes removed; none when an escape is malformed or gives NUL.
  static std::optional<std::string> percentDecoded(std::string_view text);
  // A number, or text read like a script's parseInt of its leading digits; none otherwise.
  static std::optional<int> intValue(const nlohmann::json& value);

 private:
  std::string urlFor(const std::string& path) const;

  Environment env_;
  std::shared_ptr<std::atomic<bool>> alive_;
  std::shared_ptr<std::atomic<size_t>> pending_;  // queued requests not yet run
  uint64_t refused_ = 0;
};
