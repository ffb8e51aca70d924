// The support and sales forms through the application delegate: what they show, what
// they send (the support message with the logs, the sales message only with contact
// information) and the sales form that comes back as a warning.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include <nlohmann/json.hpp>

#include "AppLaunch.h"
#include "app/ui/HXContactForms.h"
#include "platform/NotificationCenter.h"
#include "support/UiEventually.h"

using app_launch::home;
using app_launch::Launch;

namespace {
void post(bool sales, const std::string& crashReport = {}) {
  nlohmann::json info{{"isSales", sales}};
  if (!crashReport.empty()) info["crashReport"] = crashReport;
  NotificationCenter::defaultCenter().post("DisplayEmailSupport", nullptr, info);
}
}  // namespace

TEST(ContactForms, SupportAndSalesFormsSendWhatTheySay) {
  Launch app(home().path() / "forms.json");
  app.defaults.setObject("SupportEmail", "help@example.test");
  app.defaults.setObject("SupportPhone", "555-0100");
  app.defaults.setObject("SalesWebsite", "https://sales.example.test");
  ASSERT_TRUE(app.delegate->applicationDidFinishLaunching());
  HXContactForms& forms = *app.delegate->contactForms();

  // Support: an empty description still goes, with the logs, on the login window.
  post(false);
  ASSERT_TRUE(uiUntil([&] { return forms.currentForm() != nullptr; }));
  EXPECT_EQ(forms.currentForm()->windowTitle(), "Strevio Support");
  EXPECT_EQ(forms.informativeLabel()->text(), "Phone: 555-0100\nEmail: help@example.test");
  EXPECT_EQ(forms.textField()->placeholderText(), HXContactForms::kSupportPlaceholder);
  EXPECT_EQ(forms.currentForm()->parentWidget(), app.delegate->loginWindowController());
  if (const char* dir = getenv("STREVIO_SHOT_DIR")) {
    QApplication::processEvents();
    EXPECT_TRUE(forms.currentForm()->grab().save(QString::fromUtf8(dir) + "/support-form.png"));
  }
  forms.sendButton()->click();
  EXPECT_EQ(app.formsSent, std::vector<std::string>{"help@example.test||logs"});

  // A crash report comes prefilled.
  post(false, "Signal: 6 (SIGABRT)");
  ASSERT_TRUE(uiUntil([&] { return forms.currentForm() != nullptr; }));
  EXPECT_EQ(forms.textField()->toPlainText(), "Signal: 6 (SIGABRT)");
  forms.cancelButton()->click();
  EXPECT_EQ(app.formsSent.size(), 1u);

  // Sales: contact information is required; a refused text brings the form back as a warning.
  struct Case {
    const char* text;
    bool sent;
  };
  for (const Case& c : std::vector<Case>{{"", false},
                                         {"call me maybe", false},
                                         {"phone 5551234", true},
                                         {"me@host.example", true},
                                         {"a@b", false}}) {
    SCOPED_TRACE(c.text);
    app.formsSent.clear();
    post(true);
    ASSERT_TRUE(uiUntil([&] { return forms.currentForm() != nullptr; }));
    EXPECT_EQ(forms.currentForm()->windowTitle(), "Strevio Sales");
    EXPECT_EQ(forms.informativeLabel()->text(), "Phone: 555-0100 \nWebsite: https://sales.example.test");
    forms.textField()->setPlainText(c.text);
    forms.sendButton()->click();
    if (c.sent) {
      EXPECT_EQ(app.formsSent, std::vector<std::string>{"help@example.test|" + std::string(c.text) + "|no logs"});
      continue;
    }
    EXPECT_TRUE(app.formsSent.empty());
    ASSERT_TRUE(uiUntil([&] { return forms.currentForm() != nullptr; }));
    EXPECT_TRUE(forms.textField()->placeholderText().contains("Thank You."));
    forms.cancelButton()->click();
  }
}
