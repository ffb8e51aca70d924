/*
 * Builds a support e-mail from the injected Environment and sends it over SMTP with STARTTLS. The
 * constructor fills every empty hook with a default, so sendMessageTo can call them without
 * checks. sendMessageTo reads a fresh Report, picks the recipient by build type, attaches logs,
 * sends, deletes the zip and reports the outcome through showAlert. Alerts are posted
 * asynchronously on alertQueue, and autoLogs turns them off through showAlerts_ before it sends.
 */
#include "cloud/HXEmailManager.h"

#include <fmt/core.h>

#include <filesystem>

#include "cloud/HXSMTPClient.h"
#include "foundation/HXAlertPresenter.h"
#include "foundation/HXSystemProfileUtils.h"
#include "foundation/HXUtils.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"

HXEmailManager::HXEmailManager(Environment environment) : env_(std::move(environment)) {
  // Calling an empty std::function throws std::bad_function_call, so each unset hook gets a
  // default here; callers and tests may inject any subset of them.
  if (!env_.externalBuild) env_.externalBuild = [] { return HXSystemProfileUtils::externalBuild(); };
  if (!env_.compressLogs) env_.compressLogs = [](bool newestOnly) { return HXUtils::compressLogs(newestOnly); };
  if (!env_.alertQueue) env_.alertQueue = DispatchQueue::main();
  if (!env_.report) env_.report = [] { return Report{}; };
}

std::string HXEmailManager::composeBody(const Report& report, const std::string& description) {
  std::string body = fmt::format("Username: {}\nDomain: {}\n", report.username, report.domain);
  body += fmt::format("Service: {}\n", report.serviceName);
  // A missing site or event becomes a fixed placeholder line. For example, site {"42", "Main"}
  // gives "Site: 42 - Main".
  body += report.site ? fmt::format("Site: {} - {}\n", report.site->first, report.site->second)
                      : std::string("Valid site not selected.\n");
  body += report.broadcast
              ? fmt::format("Event: {} - {}\n", report.broadcast->first, report.broadcast->second)
              : std::string("Valid event not selected.\n");
  body += fmt::format("\nDescription:\n{}\n", description);
  return body;
}

bool HXEmailManager::sendMessageTo(const std::optional<std::string>& recipient,
                                   const std::string& description, bool withLogs, bool newestLogs,
                                   bool crashReport) {
  std::string resultLog;
  const auto& config = env_.config;
  const Report report = env_.report();

  HXSMTPClient smtp;
  smtp.setServer(config.server);
  smtp.setPort(config.port);
  smtp.setUseStartTLS(true);
  smtp.setUsername(config.username);
  smtp.setPassword(config.password);
  smtp.setCAFile(config.caFile);
  smtp.setSubject(fmt::format("Halvex UserLogs from {}", report.username));
  smtp.setSender("Halvex User", config.senderAddress);
  // The caller's recipient counts only in external builds. A nullopt or empty recipient falls back
  // to supportAddress, and internal builds always use developerAddress.
  if (env_.externalBuild()) {
    smtp.setRecipient("Corvane Support",
                      recipient && !recipient->empty() ? *recipient : config.supportAddress);
  } else {
    smtp.setRecipient("Corvane Developer", config.developerAddress);
  }
  // Account names that are no mailbox (or carry line breaks) give no reply-to.
  if (HXSMTPClient::isValidAddress(report.username)) smtp.setReplyTo(report.username);
  smtp.setBody(composeBody(report, description));

  std::string zipPath;
  if (withLogs && crashReport) {
    // The crash log goes as plain text, and only when logs are requested as well.
    if (auto text = HXUtils::applicationLogForCrashManager()) smtp.addTextAttachment("CrashLog.txt", std::move(*text));
  }
  if (withLogs) {
    // Zips the logs; the logs themselves stay where they are.
    zipPath = env_.compressLogs(newestLogs);
    // An attachment failure is recorded but does not stop the send, so the message goes without
    // the zip.
    if (!smtp.addAttachment(zipPath)) {
      resultLog += smtp.lastError();
      HXLogError("Failed to add email attachment");
    }
  }

  const bool sent = smtp.send();
  // The zip is removed whether or not the send worked. The error_code overload keeps a removal
  // failure from throwing.
  if (withLogs && !zipPath.empty()) {
    std::error_code ec;
    std::filesystem::remove(zipPath, ec);
  }

  if (sent) {
    resultLog += kSentText;
    HXLogInfo("{}", kSentText);
    showAlert(kSentText);
  } else {
    // resultLog may already hold an attachment error, so the logged text can join two errors.
    resultLog += smtp.lastError();
    HXLogError("Email send error: {}", resultLog);
    showErrorOnWindow();
  }
  return sent;
}

void HXEmailManager::showErrorOnWindow() { showAlert(kFailedText); }

bool HXEmailManager::autoLogs(Environment environment, const std::string& description) {
  HXEmailManager manager(std::move(environment));
  // This is set after construction and before the send, so showAlert returns at once for every
  // outcome.
  manager.showAlerts_ = false;
  return manager.sendMessageTo(std::nullopt, description, true, true);
}

// The presenter and text are captured by value, so the posted block does not depend on this
// manager still existing. The title is brandName plus " Support", for example "Strevio Support".
void HXEmailManager::showAlert(const std::string& text) {
  if (!showAlerts_) return;
  auto presenter = env_.presenter ? env_.presenter : HXAlertPresenter::shared();
  if (!presenter) return;
  const std::string title = env_.config.brandName + " Support";
  env_.alertQueue->async([presenter, title, text] { presenter->showAlert(title, text); });
}
