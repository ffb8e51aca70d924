/*
 * Drives HXAlertUtils and HXQtAlertPresenter against real Qt windows. Alerts are requested,
 * sometimes from a worker thread, then found by scanning visible top-level widgets and answered by
 * clicking their buttons. Presentation happens later on the GUI thread, so every check waits
 * through pumpUntil, which runs the event loop until a condition holds. The tests check text,
 * modality, button sets, which callbacks run and in what order, and the log line written when an
 * alert is requested. TearDown closes every top-level window and waits up to two seconds, so one
 * test's window is not picked up by the next.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFrame>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "foundation/HXUtils.h"
#include "foundation/ui/HXAlertUtils.h"
#include "foundation/ui/HXQtAlertPresenter.h"
#include "support/LogCapture.h"

namespace {

// Processes GUI events until `done` holds (generous limit; answers `done()`).
bool pumpUntil(const std::function<bool()>& done, int limitMs = 20000) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < limitMs) QApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

// Returns the first visible top-level widget of type T in Qt's list order. With several open, the
// pick depends on that order, so tests wait for one window of a kind to close before looking for
// the next.
template <typename T>
T* visibleWindow() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* t = qobject_cast<T*>(w); t && t->isVisible()) return t;
  return nullptr;
}

// Waits up to the default 20 s and returns null on timeout, which is why callers ASSERT the result
// before using it.
template <typename T>
T* awaitWindow() {
  T* found = nullptr;
  pumpUntil([&] { return (found = visibleWindow<T>()) != nullptr; });
  return found;
}

// Sorted, so the expected lists do not depend on the platform's button layout order.
std::vector<std::string> buttonTexts(QMessageBox* box) {
  std::vector<std::string> out;
  for (QAbstractButton* b : box->buttons()) out.push_back(b->text().toStdString());
  std::sort(out.begin(), out.end());
  return out;
}

QAbstractButton* button(QMessageBox* box, const char* text) {
  for (QAbstractButton* b : box->buttons())
    if (b->text() == text) return b;
  return nullptr;
}

class AlertTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (QWidget* w : QApplication::topLevelWidgets()) w->close();
    pumpUntil([] { return !visibleWindow<QDialog>() && !visibleWindow<QFrame>(); }, 2000);
  }
};

}  // namespace

TEST_F(AlertTest, ShownAndAnsweredFromAnotherThread) {
  LogCapture log;
  std::vector<std::string> events;
  const auto mainThread = std::this_thread::get_id();
  bool onMain = true;
  std::thread caller([&] {
    HXAlertUtils::alert(nullptr, "Delete clip?", "It cannot be undone.",
                        [&] { events.push_back("success"); },
                        [&] {
                          // Records whether the failure callback ran on the main thread, not on
                          // the thread that asked for the alert.
                          onMain = std::this_thread::get_id() == mainThread;
                          events.push_back("failure");
                        });
  });
  // The call has returned and the thread is joined before any box exists. The check below confirms
  // the box is shown only once the main thread's loop runs.
  caller.join();  // the call returned without anyone answering
  EXPECT_EQ(visibleWindow<QMessageBox>(), nullptr);

  QMessageBox* box = awaitWindow<QMessageBox>();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), "Delete clip?");
  EXPECT_EQ(box->informativeText(), "It cannot be undone.");
  EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
  EXPECT_EQ(buttonTexts(box), (std::vector<std::string>{"Cancel", "Confirm"}));
  EXPECT_TRUE(log.contains("Alert: [Delete clip?] [It cannot be undone.]"));
  button(box, "Cancel")->click();
  ASSERT_TRUE(pumpUntil([&] { return !events.empty(); }));
  EXPECT_EQ(events, std::vector<std::string>{"failure"});
  EXPECT_TRUE(onMain);
}

TEST_F(AlertTest, ButtonChoice) {
  struct Case {
    const char* name;
    std::function<void(std::vector<std::string>&)> show;
    std::vector<std::string> buttons;
    const char* press;
    std::vector<std::string> expected;
  };
  // With only a success callback, alert shows Cancel and Confirm, and Cancel runs nothing. With
  // success, failure and finish, it shows a single OK whose press runs success then finish.
  const std::vector<Case> cases = {
      {"title and body", [](auto&) { HXAlertUtils::alert(nullptr, "T", "B"); }, {"OK"}, "OK", {}},
      {"success only: cancel runs nothing",
       [](auto& ev) { HXAlertUtils::alert(nullptr, "T", "B", [&] { ev.push_back("success"); }); },
       {"Cancel", "Confirm"}, "Cancel", {}},
      {"success only: confirm",
       [](auto& ev) { HXAlertUtils::alertSuccess(nullptr, "T", [&] { ev.push_back("success"); }); },
       {"Cancel", "Confirm"}, "Confirm", {"success"}},
      {"with finish: one OK runs success then finish",
       [](auto& ev) {
         HXAlertUtils::alert(nullptr, "T", "B", [&] { ev.push_back("success"); },
                             [&] { ev.push_back("failure"); }, [&] { ev.push_back("finish"); });
       },
       {"OK"}, "OK", {"success", "finish"}},
      {"finish only",
       [](auto& ev) { HXAlertUtils::alertFinish(nullptr, "T", [&] { ev.push_back("finish"); }); },
       {"OK"}, "OK", {"finish"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> events;
    c.show(events);
    QMessageBox* box = awaitWindow<QMessageBox>();
    ASSERT_NE(box, nullptr) << c.name;
    EXPECT_EQ(buttonTexts(box), c.buttons) << c.name;
    button(box, c.press)->click();
    pumpUntil([&] { return visibleWindow<QMessageBox>() == nullptr; });
    // Lets callbacks still queued after the box hides run before events is compared.
    QApplication::processEvents();
    EXPECT_EQ(events, c.expected) << c.name;
  }
}

TEST_F(AlertTest, OwnedAlertIsModalToTheOwnerWindowAndShowsAttributableText) {
  QWidget window;
  window.show();
  bool done = false;
  // A parent makes the box window-modal to it rather than application-modal. The fourth argument
  // appears as read-only text in a QLineEdit so it can be copied.
  HXAlertUtils::alert(&window, "Title", "", "copy me", nullptr, nullptr, [&] { done = true; });
  QMessageBox* box = awaitWindow<QMessageBox>();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->parentWidget(), &window);
  EXPECT_EQ(box->windowModality(), Qt::WindowModal);
  auto* field = box->findChild<QLineEdit*>();
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->text(), "copy me");
  EXPECT_TRUE(field->isReadOnly());
  button(box, "OK")->click();
  EXPECT_TRUE(pumpUntil([&] { return done; }));
}

TEST_F(AlertTest, TextAlertHandsBackThePrefilledText) {
  LogCapture log;
  std::string got;
  // Requested from a worker that is joined before the dialog exists, as with alert, so the dialog
  // is only found by pumping the main loop.
  std::thread([&] {
    HXAlertUtils::textAlert(nullptr, "Name", "Give it a name", "Camera 1",
                            [&](const std::string& text) { got = text; });
  }).join();
  auto* dialog = awaitWindow<QInputDialog>();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->textValue(), "Camera 1");
  EXPECT_TRUE(log.contains("Input Alert: [Name] [Give it a name]"));
  dialog->accept();
  EXPECT_TRUE(pumpUntil([&] { return !got.empty(); }));
  EXPECT_EQ(got, "Camera 1");

  bool cancelled = false;
  // Rejecting runs the cancel callback and not the text callback, so got keeps "Camera 1" from the
  // first round.
  HXAlertUtils::textAlert(nullptr, "Name", "", "x", [&](const std::string&) { got = "wrong"; },
                          [&] { cancelled = true; });
  dialog = awaitWindow<QInputDialog>();
  ASSERT_NE(dialog, nullptr);
  dialog->reject();
  EXPECT_TRUE(pumpUntil([&] { return cancelled; }));
  EXPECT_EQ(got, "Camera 1");
}

TEST_F(AlertTest, PopoverStaysOrExpires) {
  QWidget anchor;
  anchor.resize(100, 30);
  anchor.show();
  LogCapture log;
  // A delay of 0 leaves this popover open until something else closes it.
  HXAlertUtils::popoverAlert(&anchor, "Saved", "", 0);
  EXPECT_TRUE(log.contains("Popover Alert: [Saved] []"));  // logged on the caller's thread
  QFrame* stays = awaitWindow<QFrame>();
  ASSERT_NE(stays, nullptr);
  QPointer<QFrame> staysGuard(stays);

  // A new popover closes the one before; this one expires by itself.
  HXAlertUtils::popoverAlert(&anchor, "Watermark saved!", "", 0.05f);
  // The QPointer turns null if the frame is deleted, so both deletion and hiding count as closed.
  EXPECT_TRUE(pumpUntil([&] { return !staysGuard || !staysGuard->isVisible(); }));
  QFrame* expiring = awaitWindow<QFrame>();
  ASSERT_NE(expiring, nullptr);
  QPointer<QFrame> expiringGuard(expiring);
  EXPECT_TRUE(pumpUntil([&] { return !expiringGuard || !expiringGuard->isVisible(); }));
}

TEST_F(AlertTest, PresenterShowsFolderFailuresFromAnyThread) {
  char tmpl[] = "/tmp/strevio-alert-XXXXXX";
  const std::filesystem::path root = mkdtemp(tmpl);
  std::ofstream(root / "file") << "x";
  // The window provider returns null, so the box gets no owner. safeCreatePath fails because a
  // regular file sits where a folder is needed, and it returns an empty string.
  HXQtAlertPresenter::install([] { return nullptr; });
  std::thread([&] { EXPECT_EQ(HXUtils::safeCreatePath((root / "file/sub").string()), ""); }).join();
  QMessageBox* box = awaitWindow<QMessageBox>();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), "Failed To Create Path");
  EXPECT_TRUE(box->informativeText().startsWith("Program failed to create required folder:\n"));
  button(box, "OK")->click();
  // Clears the shared presenter so later tests do not show boxes through it.
  HXAlertPresenter::setShared(nullptr);
  std::filesystem::remove_all(root);
}
