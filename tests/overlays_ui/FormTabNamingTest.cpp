#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>

#include "overlays/HXOpenOverlayManagerMessage.h"
#include "overlays/ui/NZOverlayFormTabContainer.h"
#include "overlays/ui/NZOverlayTabView.h"
#include "platform/NotificationCenter.h"

namespace {

OverlayOpenInstance instanceNamed(int64_t id, std::optional<std::string> name) {
  OverlayOpenInstance instance;
  instance.id = id;
  instance.containerPath = "/nonexistent/container/";
  instance.name = std::move(name);
  return instance;
}

}  // namespace

// Library overlays announced by "AddOverlay" get tabs named after their overlay's title,
// numbered past the tabs that already carry it.
TEST(FormTabNaming, AddOverlayNamesTabsPastTheHighestNumber) {
  NotificationCenter center;
  NZOverlayFormViewTab::Environment env;
  env.notificationCenter = &center;
  env.overlayTitle = [](const OverlayOpenInstance&) { return std::string("Score"); };
  NZOverlayFormTabContainer strip(env);
  // An empty strip tells the operator how to open an overlay; the hint goes with the first tab.
  auto* hint = strip.findChild<QLabel*>("emptyOverlayHint");
  ASSERT_NE(hint, nullptr);
  EXPECT_FALSE(hint->isHidden());
  center.post("AddOverlay", std::make_shared<OverlayOpenInstance>(instanceNamed(1, std::nullopt)));
  center.post("AddOverlay", std::make_shared<OverlayOpenInstance>(instanceNamed(2, "Score-2")));
  center.post("AddOverlay", std::make_shared<OverlayOpenInstance>(instanceNamed(3, std::nullopt)));
  const auto forms = strip.formTabs();
  ASSERT_EQ(forms.size(), 3u);
  std::vector<std::string> titles;
  for (auto* form : forms) titles.push_back(form->tabView()->title().toStdString());
  EXPECT_EQ(titles, (std::vector<std::string>{"Score", "Score-2", "Score-3"}));
  EXPECT_EQ(forms[2]->instance()->name, "Score-3");
  QCoreApplication::processEvents();
  EXPECT_TRUE(hint->isHidden());
}

// The strip's add button asks for the overlay library's "Open" tab with the message the
// library window reads.
TEST(FormTabNaming, AddButtonAsksForTheLibraryOpenTab) {
  NotificationCenter center;
  NZOverlayFormViewTab::Environment env;
  env.notificationCenter = &center;
  NZOverlayFormTabContainer strip(env);
  std::shared_ptr<HXOpenOverlayManagerMessage> message;
  ScopedObserver spy(center, center.addObserver(HXOpenOverlayManagerMessage::kShowOverlayManager, nullptr,
                                                [&](const Notification& n) {
                                                  message = std::static_pointer_cast<HXOpenOverlayManagerMessage>(
                                                      n.object());
                                                }));
  strip.addFormButtonClicked();
  ASSERT_TRUE(message);
  EXPECT_EQ(message->overlayType, "Overlay");
  EXPECT_EQ(message->tabType, 0);
  EXPECT_EQ(message->index, -1);
}
