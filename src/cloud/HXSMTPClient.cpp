/*
 * Builds and sends one plain-text mail through libcurl's SMTP support. The setters only store
 * text. send() checks the three addresses, sets up a fresh curl handle (STARTTLS when enabled, TLS
 * 1.2 floor, optional login and extra CA file), adds the Subject, From, To and Reply-To headers,
 * and posts a MIME message made of the body and then each attachment in the order added.
 * Attachments are checked when they are added, but file contents are read only while send() runs.
 * lastError_ holds the outcome of the last failing step.
 */
#include "cloud/HXSMTPClient.h"

#include <curl/curl.h>
#include <fmt/core.h>

#include <filesystem>
#include <fstream>
#include <mutex>

namespace {

// Header texts come from accounts and forms: no line breaks, so no injected headers.
std::string headerSafe(std::string text) {
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return text;
}

std::string mailbox(const std::string& name, const std::string& address) {
  std::string quoted;
  for (char c : headerSafe(name)) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return fmt::format("\"{}\" <{}>", quoted, address);
}

}  // namespace

bool HXSMTPClient::isValidAddress(const std::string& address) {
  // Rejects line breaks, angle brackets, spaces, commas, semicolons and quotes, so the address can
  // be wrapped in <...> and placed in the headers and the envelope unchanged.
  return !address.empty() && address.find_first_of("\r\n<> ,;\"") == std::string::npos &&
         address.find('@') != std::string::npos;
}

void HXSMTPClient::setSender(std::string name, std::string address) {
  senderName_ = std::move(name);
  senderAddress_ = std::move(address);
}

void HXSMTPClient::setRecipient(std::string name, std::string address) {
  recipientName_ = std::move(name);
  recipientAddress_ = std::move(address);
}

bool HXSMTPClient::addAttachment(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // An empty path is refused because an empty path marks a text attachment in attachments_.
  if (path.empty() || !in || std::filesystem::is_directory(path)) {
    lastError_ = "Cannot read attachment: " + path;
    return false;
  }
  attachments_.push_back({path, {}, {}});
  return true;
}

void HXSMTPClient::addTextAttachment(std::string fileName, std::string text) {
  attachments_.push_back({{}, std::move(fileName), std::move(text)});
}

bool HXSMTPClient::send() {
  static std::once_flag init;
  // libcurl's global setup runs once per process, whichever instance sends first.
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (!isValidAddress(senderAddress_) || !isValidAddress(recipientAddress_) ||
      (!replyTo_.empty() && !isValidAddress(replyTo_))) {
    lastError_ = "Invalid sender, recipient or reply-to address";
    return false;
  }
  CURL* curl = curl_easy_init();
  if (!curl) {
    lastError_ = "curl_easy_init failed";
    return false;
  }
  char errorBuffer[CURL_ERROR_SIZE] = {0};
  const std::string url = fmt::format("smtp://{}:{}", host_, port_);
  const std::string from = "<" + senderAddress_ + ">";
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // CURLUSESSL_ALL makes the transfer fail when the server does not offer STARTTLS, instead of
  // going on in plain text.
  curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(startTLS_ ? CURLUSESSL_ALL : CURLUSESSL_NONE));
  curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  if (!caFile_.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, caFile_.c_str());
  // With no user name no credentials are set, so no login is attempted.
  if (!user_.empty()) {
    curl_easy_setopt(curl, CURLOPT_USERNAME, user_.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, password_.c_str());
  }
  curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.c_str());
  curl_slist* recipients = curl_slist_append(nullptr, ("<" + recipientAddress_ + ">").c_str());
  curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, recipients);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 15L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 300L);

  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, ("Subject: " + headerSafe(subject_)).c_str());
  headers = curl_slist_append(headers, ("From: " + mailbox(senderName_, senderAddress_)).c_str());
  headers = curl_slist_append(headers, ("To: " + mailbox(recipientName_, recipientAddress_)).c_str());
  if (!replyTo_.empty()) headers = curl_slist_append(headers, ("Reply-To: " + replyTo_).c_str());
  // For SMTP, libcurl sends this list as the mail's top-level headers.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

  curl_mime* mime = curl_mime_init(curl);
  curl_mimepart* text = curl_mime_addpart(mime);
  curl_mime_data(text, body_.c_str(), CURL_ZERO_TERMINATED);
  curl_mime_type(text, "text/plain; charset=utf-8");
  curl_mime_encoder(text, "quoted-printable");
  for (const auto& attachment : attachments_) {
    curl_mimepart* part = curl_mime_addpart(mime);
    if (attachment.path.empty()) {
      // Passing the size instead of a terminated string keeps any NUL bytes in the text.
      curl_mime_data(part, attachment.text.data(), attachment.text.size());
      curl_mime_filename(part, attachment.fileName.c_str());
      curl_mime_type(part, "text/plain; charset=utf-8");
    } else {
      curl_mime_filedata(part, attachment.path.c_str());
      curl_mime_type(part, "application/octet-stream");
    }
    curl_mime_encoder(part, "base64");
  }
  curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);

  const CURLcode code = curl_easy_perform(curl);
  // The error buffer text with the numeric code appended is used first; libcurl's generic text for
  // the code is the fallback.
  if (code != CURLE_OK) {
    lastError_ = errorBuffer[0] ? fmt::format("{} ({})", errorBuffer, static_cast<int>(code))
                                : std::string(curl_easy_strerror(code));
  } else {
    lastError_.clear();
  }
  curl_mime_free(mime);
  curl_slist_free_all(headers);
  curl_slist_free_all(recipients);
  curl_easy_cleanup(curl);
  return code == CURLE_OK;
}
