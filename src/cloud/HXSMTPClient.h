// A one-message SMTP client (libcurl): a plain connection upgraded with STARTTLS
// (required, TLS 1.2 or higher), login, one plain-text body, text and file attachments.
// Not shared: one instance per message, on the caller's thread; send() blocks.
#pragma once

#include <string>
#include <vector>

class HXSMTPClient {
 public:
  void setServer(std::string host) { host_ = std::move(host); }
  void setPort(int port) { port_ = port; }
  void setUseStartTLS(bool on) { startTLS_ = on; }
  void setUsername(std::string user) { user_ = std::move(user); }
  void setPassword(std::string password) { password_ = std::move(password); }
  // PEM certificates trusted besides the system store (test servers).
  void setCAFile(std::string path) { caFile_ = std::move(path); }

  void setSubject(std::string subject) { subject_ = std::move(subject); }
  void setSender(std::string name, std::string address);
  void setRecipient(std::string name, std::string address);
  void setReplyTo(std::string address) { replyTo_ = std::move(address); }
  void setBody(std::string text) { body_ = std::move(text); }
  // False (lastError() set) when the file cannot be read.
  bool addAttachment(const std::string& path);
  // A text attachment made from `text`, named `fileName`.
  void addTextAttachment(std::string fileName, std::string text);

  bool send();
  // A bare mailbox "local@domain" without spaces, brackets or line breaks.
  static bool isValidAddress(const std::string& address);
  const std::string& lastError() const { return lastError_; }

 private:
  std::string host_;
  int port_ = 587;
  bool startTLS_ = true;
  std::string user_, password_, caFile_;
  std::string subject_, senderName_, senderAddress_, recipientName_, recipientAddress_, replyTo_, body_;
  struct Attachment {
    std::string path;  // a file, or empty for `text`
    std::string fileName;
    std::string text;
  };
  std::vector<Attachment> attachments_;
  std::string lastError_;
};
