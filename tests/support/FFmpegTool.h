// ffmpeg jobs on the system's program (or `program` in its place), with an extras manager of
// their own in a temporary folder from which nothing can be downloaded.
#pragma once

#include <memory>
#include <string>

#include "encoding/HXFFmpegUtils.h"
#include "foundation/HXExtrasManager.h"
#include "platform/UserDefaults.h"
#include "platform/NotificationCenter.h"
#include "support/TempDir.h"

struct FFmpegTool {
  TempDir dir;
  UserDefaults defaults{dir.path() / "defaults.json"};
  NotificationCenter center;
  std::unique_ptr<HXExtrasManager> extras;
  std::unique_ptr<HXFFmpegUtils> ffmpeg;

  explicit FFmpegTool(std::string program = "/usr/bin/ffmpeg") {
    HXExtrasManager::Options extrasOptions;
    extrasOptions.defaults = &defaults;
    extrasOptions.extrasFolder = (dir.path() / "extras").string();
    extrasOptions.tempFolder = (dir.path() / "dl").string();
    extrasOptions.host = "https://127.0.0.1:1";  // nothing answers: a download fails at once
    extras = HXExtrasManager::create(extrasOptions);
    HXFFmpegUtils::Options options;
    options.extras = extras.get();
    options.center = &center;
    options.systemProgram = std::move(program);
    ffmpeg = HXFFmpegUtils::create(options);
  }
};
