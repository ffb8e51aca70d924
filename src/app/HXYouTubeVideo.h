// One tutorial: its title (also its menu item's title) and the video's code on the
// public video platform, with the platform's watch and embed addresses. A plain value.
#pragma once

#include <string>

class HXYouTubeVideo {
 public:
  HXYouTubeVideo(std::string title, std::string code) : title_(std::move(title)), code_(std::move(code)) {}

  const std::string& title() const { return title_; }
  const std::string& code() const { return code_; }
  // The short watch address: the short-link host, "/" and the code.
  std::string full() const;
  // The embed address: the platform host, "/embed/" and the code.
  std::string embed() const;

 private:
  std::string title_;
  std::string code_;
};
