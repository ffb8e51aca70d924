/*
 * Parses the page's arguments and resolves its picture path on the caller's thread, then either
 * answers at once with the picture's own address or queues one scaling task. Two shared pointers
 * link the scaler to its queued tasks. The alive flag is cleared by the destructor and read by
 * each queued answer. The pending count is raised before queueing and lowered when a task returns,
 * and the refusal rule reads it. Every answer is posted to the answer queue rather than called
 * directly.
 */
#include "overlays/OverlayImageScaler.h"

#include <chrono>
#include <climits>
#include <cmath>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "foundation/HXPathUtils.h"
#include "overlays/OverlayPageScript.h"
#include "overlays/ScaledImageFile.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kFunction = "scaleImage";

// The page's number as it passed it, for the log.
std::string asPassed(const nlohmann::json& value) {
  // Strings come back as passed and anything else as its JSON text, so a width of 200 logs as 200
  // and a null one as null.
  return value.is_string() ? value.get<std::string>() : value.dump();
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

OverlayImageScaler::OverlayImageScaler(Environment environment)
    : env_(std::move(environment)),
      alive_(std::make_shared<std::atomic<bool>>(true)),
      pending_(std::make_shared<std::atomic<size_t>>(0)) {
  if (!env_.answerQueue) env_.answerQueue = DispatchQueue::main();
  if (!env_.workQueue) env_.workQueue = DispatchQueue::serial(kQueueLabel);
  // The trailing slash lets a relative page path be appended directly: "/inst" and "img.png" give
  // "/inst/img.png".
  if (!env_.instanceFolder.empty() && env_.instanceFolder.back() != '/') env_.instanceFolder += '/';
}

// Queued answers read this flag when they run, so after destruction they are dropped, though the
// scaling work itself still runs.
OverlayImageScaler::~OverlayImageScaler() { alive_->store(false); }

std::string OverlayImageScaler::fileUrl(const std::string& path) {
  std::string out = "file://";
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

std::optional<std::string> OverlayImageScaler::percentDecoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // An escape needs two more characters: "a%4" fails, while "a%2Fb" decodes to "a/b".
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hexValue(text[i + 1]);
    const int low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  if (out.find('\0') != std::string::npos) return std::nullopt;
  return out;
}

std::optional<int> OverlayImageScaler::intValue(const nlohmann::json& value) {
  // Numbers are truncated toward zero and clamped to int range: 12.9 gives 12, 1e12 gives INT_MAX,
  // and NaN gives 0.
  if (value.is_number_integer() || value.is_number_unsigned() || value.is_number_float()) {
    const double number = value.get<double>();
    if (std::isnan(number)) return 0;
    return static_cast<int>(std::clamp(number, double(INT_MIN), double(INT_MAX)));
  }
  if (!value.is_string()) return std::nullopt;
  const std::string& text = value.get_ref<const std::string&>();
  // Text yields a value even without digits: "200px" gives 200, "-3" gives -3, and "abc" gives 0,
  // which scaleImage then rejects as not positive.
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  long long number = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    number = std::min<long long>(number * 10 + (text[i] - '0'), INT_MAX);
  }
  return static_cast<int>(negative ? -number : number);
}

std::string OverlayImageScaler::urlFor(const std::string& path) const {
  return env_.urlForFile ? env_.urlForFile(path) : fileUrl(path);
}

void OverlayImageScaler::scaleImage(const nlohmann::json& path, const nlohmann::json& width,
                                    const nlohmann::json& height, const nlohmann::json& scaleType,
                                    const nlohmann::json& elementId, const nlohmann::json& show,
                                    const nlohmann::json& completionHandler) {
  // This is taken before validation, so the logged time covers waiting in the queue as well as
  // scaling.
  const auto start = std::chrono::steady_clock::now();
  const auto w = intValue(width);
  const auto h = intValue(height);
  // The answer is a call by name: only a plain function name can be called.
  if (!path.is_string() || path.get_ref<const std::string&>().empty() || !w || *w <= 0 || !h || *h <= 0 ||
      !scaleType.is_string() || scaleType.get_ref<const std::string&>().empty() || !completionHandler.is_string() ||
      !OverlayPageScript::isIdentifierPath(completionHandler.get_ref<const std::string&>())) {
    return;
  }
  const std::string type = scaleType.get<std::string>();
  const std::string function = completionHandler.get<std::string>();

  const auto decoded = percentDecoded(path.get_ref<const std::string&>());
  if (!decoded) return;
  std::string sourcePath;
  // There are three forms: a file URL whose rest must be absolute, an address under the host's
  // page prefix mapped into the instance folder, or a path taken as relative to the instance
  // folder.
  if (decoded->rfind("file://", 0) == 0) {
    sourcePath = decoded->substr(7);
    // "file://host/..." or a relative rest would name a file of the working folder.
    if (sourcePath.empty() || sourcePath.front() != '/') return;
  } else if (!env_.pageUrlPrefix.empty() && decoded->rfind(env_.pageUrlPrefix, 0) == 0) {
    sourcePath = env_.instanceFolder + decoded->substr(env_.pageUrlPrefix.size());
  } else {
    sourcePath = env_.instanceFolder + *decoded;
  }
  std::error_code ec;
  // is_regular_file follows links, so a link to a file passes here; canonical then resolves links
  // and ".." so that the container test below sees the real location.
  if (sourcePath.empty() || !fs::is_regular_file(sourcePath, ec)) return;
  const fs::path source = fs::canonical(sourcePath, ec);
  if (ec) return;

  // The closure copies the alive flag, queue, callback and page values, so it can run after the
  // scaler is gone.
  auto alive = alive_;
  auto answerQueue = env_.answerQueue;
  auto answerFn = env_.answer;
  auto answer = [alive, answerQueue, answerFn, function, elementId, show](std::string url) {
    answerQueue->async([alive, answerFn, function, url = std::move(url), elementId, show] {
      if (alive->load() && answerFn) answerFn(function, nlohmann::json::array({url, elementId, show}));
    });
  };
  const std::string sourceUrl = urlFor(source.string());

  // Without a container nothing is inside it.
  const fs::path root = env_.containerRoot.empty() ? fs::path() : fs::canonical(env_.containerRoot, ec);
  // A container root that cannot be canonicalised is answered with the picture itself, as is any
  // picture outside the root.
  if (ec || root.empty() || !HXPathUtils::isWithin(root, source)) {
    answer(sourceUrl);
    return;
  }
  // Folder (up to the last separator), base name and a PNG or JPEG extension (any case).
  const std::string sourceText = source.string();
  // Worked example: "/c/p/img.JPG" gives folder "/c/p/", base "img" and extension "jpg"; a dot
  // before the last slash, as in "/c.d/img", means no extension.
  const size_t slash = sourceText.rfind('/');
  const size_t dot = sourceText.rfind('.');
  std::string extension = dot == std::string::npos || (slash != std::string::npos && dot < slash)
                              ? std::string()
                              : sourceText.substr(dot + 1);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (extension != "png" && extension != "jpg" && extension != "jpeg") {
    answer(sourceUrl);
    return;
  }
  const std::string folder = slash == std::string::npos ? std::string() : sourceText.substr(0, slash + 1);
  const std::string base = sourceText.substr(folder.size(), dot - folder.size());
  // The scale type becomes part of a file name: one that names another folder gets no copy.
  if (type.find('/') != std::string::npos) {
    answer(sourceUrl);
    return;
  }
  // With width 200, height 100 and type "fit", the example becomes "/c/p/img_200_100_fit.jpg"; the
  // extension is always written lowercased.
  const std::string target = fmt::format("{}{}_{}_{}_{}.{}", folder, base, *w, *h, type, extension);
  const bool png = extension == "png";
  const std::string targetUrl = urlFor(target);
  const std::string widthText = asPassed(width), heightText = asPassed(height);
  const int targetWidth = *w, targetHeight = *h;

  // The count includes the task currently running, since the count is lowered only when a task
  // returns.
  if (refuses(pending_->load(), kMaxPending)) {
    ++refused_;
    HXLogWarning("{}: {} requests are waiting; answered with the picture itself", kFunction, kMaxPending);
    answer(sourceUrl);
    return;
  }
  pending_->fetch_add(1);
  auto pending = pending_;
  // The task uses only captured copies and shared pointers, never a member of the scaler.
  env_.workQueue->async([=] {
    // This lowers the count on every return path of the task, the early ones included.
    struct Done {
      std::shared_ptr<std::atomic<size_t>> pending;
      ~Done() { pending->fetch_sub(1); }
    } done{pending};
    std::error_code statusError;
    // An earlier copy is reused whatever its age; a link in its place is not a copy.
    if (fs::is_regular_file(fs::symlink_status(target, statusError))) {
      answer(targetUrl);
      return;
    }
    ScaledImageFile::Size size;
    std::string error;
    switch (ScaledImageFile::write(sourceText, target, png, targetWidth, targetHeight, type, size, error)) {
      // An unreadable picture is the only write result with no answer; the other failures fall
      // back to the picture's own address.
      case ScaledImageFile::Result::Unreadable:
        HXLogError("{}: Unable to generate image representation.", kFunction);
        return;
      case ScaledImageFile::Result::NoContext:
        HXLogWarning("{}: Failed to create bitmap context.", kFunction);
        answer(sourceUrl);
        return;
      case ScaledImageFile::Result::EncodeFailed:
        HXLogWarning("{}: Failed to create scaled image context.", kFunction);
        answer(sourceUrl);
        return;
      case ScaledImageFile::Result::WriteFailed:
        HXLogWarning("{}: Failed to write image to {}", kFunction, target);
        answer(sourceUrl);
        return;
      case ScaledImageFile::Result::Written:
        break;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    HXLogInfo("{}: [{}] x [{}] ==> [{}] x [{}] using: [{}] time: [{:f}]", kFunction, size.width, size.height,
              widthText, heightText, type, seconds);
    answer(targetUrl);
  });
}
