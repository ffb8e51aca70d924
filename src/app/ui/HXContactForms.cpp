/*
 * Shows the support and sales contact forms as dialogs and emails their text. A
 * "DisplayEmailSupport" notification picks the form from its userInfo. openForm builds each
 * dialog, keeping at most one open in form_. The Send and Cancel buttons close it, schedule its
 * deletion and clear form_, and Send then passes the typed text to that form's callback. Sales
 * text that fails isValidSalesContact reopens the sales form as a red warning, while support text
 * goes straight to env_.send.
 */
#include "app/ui/HXContactForms.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include <regex>

#include "app/HXSupportEmailSettings.h"
#include "cloud/HXEmailManager.h"
#include "platform/DispatchQueue.h"
#include "platform/Keychain.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"

namespace {

constexpr const char* kDefaultSalesPlaceholder =
    "Please leave your contact information, e.g. name@example.com or a phone number.\n\nI am interested in...";
constexpr const char* kRetrySalesPlaceholder =
    "Valid contact information is required:\nName: Your Name\nEmail: name@example.com\nPhone (optional): "
    "555-123-4567\n\nThank You.";

}  // namespace

HXContactForms::HXContactForms(Environment environment)
    : env_(std::move(environment)), defaults_(env_.defaults ? *env_.defaults : UserDefaults::standardUserDefaults()) {
  if (!env_.send) {
    // The default sender takes the report and the email settings on the calling thread and sends
    // from a background queue, so the GUI thread never waits on the mail.
    env_.send = [this](const std::string& recipient, const std::string& text, bool withLogs, bool crashReport) {
      HXEmailManager::Environment e;  // its alerts report success or failure
      e.report = [report = env_.report ? env_.report() : HXEmailManager::Report{}] { return report; };
      e.presenter = env_.presenter;
      const auto config =
          HXSupportEmailSettings::load(defaults_, env_.keychain ? *env_.keychain : Keychain::standardKeychain());
      DispatchQueue::global(DispatchQueue::QoS::Background)
          ->async([recipient, text, withLogs, crashReport, config, e = std::move(e)]() mutable {
            const bool configured = config.has_value();
            if (configured) e.config = *config;
            HXEmailManager manager(std::move(e));
            // Without saved settings nothing is sent, and the email manager shows its error.
            if (!configured) {
              manager.showErrorOnWindow();
              return;
            }
            // An empty recipient becomes nullopt.
            manager.sendMessageTo(recipient.empty() ? std::nullopt : std::optional<std::string>(recipient), text,
                                  withLogs, false, crashReport);
          });
    };
  }
  NotificationCenter& center = env_.center ? *env_.center : NotificationCenter::defaultCenter();
  // The observer holds only a guarded pointer, so a notification that arrives after destruction
  // does nothing.
  QPointer<HXContactForms> self(this);
  observer_ = ScopedObserver(center, center.addObserver("DisplayEmailSupport", nullptr,
                                                        [self](const Notification& n) {
                                                          if (self) self->showHelp(n);
                                                        },
                                                        DispatchQueue::main()));
}

// A dialog still open when this object goes is deleted with it.
HXContactForms::~HXContactForms() {
  if (form_) delete form_.data();
}

// A key stored as an empty string counts as unset and yields the fallback.
std::string HXContactForms::value(const char* key, const char* fallback) const {
  const std::string v = defaults_.stringForKey(key);
  return v.empty() ? fallback : v;
}

bool HXContactForms::isValidSalesContact(const std::string& text) {
  static const std::regex email(".{1,}[@]{1}.{1,}[.]{1}.{1,}");
  static const std::regex digits("[0-9]{3}");
  return !text.empty() && (std::regex_search(text, email) || std::regex_search(text, digits));
}

void HXContactForms::showHelp(const Notification& notification) {
  const auto& info = notification.userInfo();
  // isSales is true for a boolean true or any nonzero number, and a userInfo that is not an object
  // selects the support form.
  const auto sales = info.is_object() ? info.find("isSales") : info.end();
  const bool isSales = sales != info.end() && ((sales->is_boolean() && sales->get<bool>()) ||
                                               (sales->is_number() && sales->get<double>() != 0));
  if (isSales) {
    requestPurchaseAssistance({}, false);
    return;
  }
  const auto report = info.is_object() ? info.find("crashReport") : info.end();
  // A string under "crashReport" prefills the support form and marks the message as a crash
  // report.
  showSupportForm(report != info.end() && report->is_string() ? report->get<std::string>() : std::string());
}

void HXContactForms::showSupportForm(const std::string& prefill) {
  const std::string recipient = value("SupportEmail");
  openForm(value("BrandName", "Strevio") + " Support",
           "Phone: " + value("SupportPhone") + "\nEmail: " + recipient, kSupportPlaceholder, false,
           [this, recipient, crashReport = !prefill.empty()](const std::string& text) {
             env_.send(recipient, text, true, crashReport);
           });
  // The prefill goes in after openForm because openForm makes a new text box each time.
  if (!prefill.empty() && text_) text_->setPlainText(QString::fromStdString(prefill));
}

void HXContactForms::requestPurchaseAssistance(const std::string& customText, bool shouldWarn) {
  const std::string recipient = value("SupportEmail");
  openForm(value("BrandName", "Strevio") + " Sales",
           "Phone: " + value("SupportPhone") + " \nWebsite: " + value("SalesWebsite"),
           customText.empty() ? kDefaultSalesPlaceholder : customText, shouldWarn,
           [this, recipient](const std::string& text) {
             if (isValidSalesContact(text)) {
               env_.send(recipient, text, false, false);
               return;
             }
             // Refused: the form comes back as a warning.
             QPointer<HXContactForms> self(this);
             // The retry is posted to the main queue, so the warning form opens only after the
             // Send click handler has returned.
             DispatchQueue::main()->async([self] {
               if (self) self->requestPurchaseAssistance(kRetrySalesPlaceholder, true);
             });
           });
}

void HXContactForms::openForm(const std::string& message, const std::string& information,
                              const std::string& placeholder, bool warning,
                              std::function<void(const std::string&)> onSend) {
  // Opening a form first deletes any form already open, so only one shows at a time.
  if (form_) delete form_.data();
  QWidget* parent = env_.window ? env_.window() : nullptr;
  auto* dialog = new QDialog(parent);
  dialog->setObjectName("HXContactForm");
  dialog->setWindowTitle(QString::fromStdString(message));
  // The dialog is window-modal over its parent, or application-modal when env_.window is unset or
  // returns null.
  dialog->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
  auto* layout = new QVBoxLayout(dialog);
  auto* title = new QLabel(QString::fromStdString(message), dialog);
  title->setStyleSheet(warning ? "font-weight: bold; font-size: 15px; color: rgb(200,40,40);"
                               : "font-weight: bold; font-size: 15px;");
  layout->addWidget(title);
  info_ = new QLabel(QString::fromStdString(information), dialog);
  info_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(info_);
  text_ = new QPlainTextEdit(dialog);
  text_->setPlaceholderText(QString::fromStdString(placeholder));
  // The sizes are scaled by 4/3, which gives a text box of at least 393 by 100 pixels.
  text_->setMinimumSize(295 * 4 / 3, 75 * 4 / 3);
  text_->setTabChangesFocus(true);
  layout->addWidget(text_);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  cancel_ = new QPushButton("Cancel", dialog);
  send_ = new QPushButton("Send Message", dialog);
  // Return writes a new line in the text; only the button sends.
  send_->setAutoDefault(false);
  cancel_->setAutoDefault(false);
  buttons->addWidget(cancel_);
  buttons->addWidget(send_);
  layout->addLayout(buttons);
  connect(cancel_, &QPushButton::clicked, dialog, [dialog, this] {
    dialog->close();
    dialog->deleteLater();
    form_ = nullptr;
  });
  // The text is read before the dialog closes. form_ is cleared before onSend runs, so a form that
  // onSend opens is not wiped out afterwards.
  connect(send_, &QPushButton::clicked, dialog, [dialog, this, onSend = std::move(onSend)] {
    const std::string text = text_->toPlainText().toStdString();
    dialog->close();
    dialog->deleteLater();
    form_ = nullptr;
    onSend(text);
  });
  form_ = dialog;
  dialog->open();
}
