// The own cloud destination's view in the service pane: who is signed in, and the help
// button that asks for the sales contact form.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <QLabel>
#include <QPushButton>

#include "cloud/NZLoginInfo.h"
#include "destinations/DestinationsTestSupport.h"
#include "destinations/HXTessaryStreamingService.h"
#include "destinations/ui/HXTessaryStreamingServiceViewController.h"

using destinations_test::DestinationRig;

TEST(CloudServiceView, ShowsTheSignedInUserAndAsksForSalesHelp) {
  DestinationRig rig;
  HXTessaryStreamingServiceViewController view(rig.manager->tessaryStreamingService(), &rig.center);
  EXPECT_EQ(view.statusLabel()->text().toStdString(), "Sign in required");

  rig.settings->setLoginResponse(NZLoginInfo::create({{"success", true}}));
  view.updateSignIn();
  EXPECT_EQ(view.statusLabel()->text().toStdString(), "Signed in as operator");

  nlohmann::json asked;
  rig.center.addObserver("DisplayEmailSupport", nullptr, [&](const Notification& n) { asked = n.userInfo(); });
  view.helpButton()->click();
  EXPECT_EQ(asked, (nlohmann::json{{"isSales", true}}));

  if (const char* shot = std::getenv("STREVIO_CLOUD_VIEW_SHOT")) {
    view.resize(420, 160);
    view.grab().save(shot);
  }
}
