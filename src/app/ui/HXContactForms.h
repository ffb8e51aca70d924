// The support and sales contact forms: "DisplayEmailSupport" opens the support form
// ({"isSales": false}, the message goes with the logs; a "crashReport" text comes
// prefilled) or the sales form ({"isSales": true}, no logs; the text must hold an e-mail
// address or a phone number, else the form comes back as a warning). Messages are sent
// through the support e-mail on a background queue, its settings unlocked with the
// keychain's code (HXSupportEmailSettings). GUI thread only.
#pragma once

#include <QObject>
#include <QDialog>
#include <QPointer>

#include <functional>
#include <string>

#include "cloud/HXEmailManager.h"
#include "platform/NotificationCenter.h"

class HXAlertPresenter;
class Keychain;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QWidget;
class UserDefaults;

class HXContactForms : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kSupportPlaceholder = "Enter problem description to be sent with logs";

  struct Environment {
    UserDefaults* defaults = nullptr;      // the standard user defaults
    NotificationCenter* center = nullptr;  // the default center
    // The window a form shows on: the login window before the main window exists.
    std::function<QWidget*()> window;
    // Sends the text to the recipient (`crashReport`: its logs also go as text); empty: the
    // support e-mail on a background queue.
    std::function<void(const std::string& recipient, const std::string& text, bool withLogs, bool crashReport)>
        send;
    // For the support e-mail: the keychain with its settings' code (null: the user's),
    // the session facts of the message (read on the GUI thread when the form sends;
    // empty: none) and where its outcome shows (null: the installed presenter).
    Keychain* keychain = nullptr;
    std::function<HXEmailManager::Report()> report;
    std::shared_ptr<HXAlertPresenter> presenter;
  };

  explicit HXContactForms(Environment environment);
  ~HXContactForms() override;

  void showHelp(const Notification& notification);
  // A non-empty `prefill` is a crash report.
  void showSupportForm(const std::string& prefill = {});
  void requestPurchaseAssistance(const std::string& customText, bool shouldWarn);
  // An e-mail-like text or three digits in a row.
  static bool isValidSalesContact(const std::string& text);

  // The form on show, or null; its parts for the tests and tools.
  QDialog* currentForm() const { return form_.data(); }
  QPlainTextEdit* textField() const { return text_; }
  QPushButton* sendButton() const { return send_; }
  QPushButton* cancelButton() const { return cancel_; }
  QLabel* informativeLabel() const { return info_; }

 private:
  // Builds and opens a form; `onSend` gets the text.
  void openForm(const std::string& message, const std::string& information, const std::string& placeholder,
                bool warning, std::function<void(const std::string&)> onSend);
  std::string value(const char* key, const char* fallback = "") const;

  Environment env_;
  UserDefaults& defaults_;
  ScopedObserver observer_;
  QPointer<QDialog> form_;
  QPlainTextEdit* text_ = nullptr;
  QPushButton* send_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QLabel* info_ = nullptr;
};
