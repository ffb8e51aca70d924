// Sends the operator's problem report to support by e-mail, optionally with the
// zipped logs attached, and reports the outcome as an alert. Any thread (the support
// form calls it on a background queue; the SMTP exchange blocks); alerts go to the
// main queue. Holds no state between messages.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "cloud/HXEmailConfig.h"

class DispatchQueue;
class HXAlertPresenter;

class HXEmailManager {
 public:
  // What the message says about the session, read at each send.
  struct Report {
    std::string username;
    std::string domain;
    std::string serviceName;
    std::optional<std::pair<std::string, std::string>> site;       // identifier, title
    std::optional<std::pair<std::string, std::string>> broadcast;  // identifier, title
  };
  struct Environment {
    HXEmailConfig config;
    std::function<Report()> report;
    // Customer builds mail support; others mail the developer mailbox.
    std::function<bool()> externalBuild;                   // default: the system profile
    std::function<std::string(bool newestOnly)> compressLogs;  // default: HXUtils::compressLogs
    std::shared_ptr<HXAlertPresenter> presenter;           // default: HXAlertPresenter::shared()
    std::shared_ptr<DispatchQueue> alertQueue;             // default: the main queue
  };

  static constexpr const char* kSentText = "Message successfully sent.";
  static constexpr const char* kFailedText =
      "Sending message failed.  Check your internet connection and try again.";

  explicit HXEmailManager(Environment environment);

  // Composes, sends and reports; true when the message was sent. `recipient` is
  // used by customer builds only (the support mailbox when empty). A crash report's
  // logs also go as text, "CrashLog.txt", ahead of the zip.
  bool sendMessageTo(const std::optional<std::string>& recipient, const std::string& description,
                     bool withLogs, bool newestLogs = false, bool crashReport = false);
  void showErrorOnWindow();
  // Sends the newest log with `description` to the support mailbox, without alerts.
  static bool autoLogs(Environment environment, const std::string& description);

  static std::string composeBody(const Report& report, const std::string& description);

 private:
  void showAlert(const std::string& text);

  Environment env_;
  bool showAlerts_ = true;
};
