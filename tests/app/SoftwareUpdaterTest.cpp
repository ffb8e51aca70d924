// The update check: appcast documents parsed as a table of cases, version order, and
// the whole check against a feed served by a local web server.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <memory>

#include "app/HXSoftwareUpdater.h"
#include "platform/UserDefaults.h"
#include "support/Eventually.h"
#include "support/StaticWebServer.h"
#include "support/TempDir.h"

namespace {

// The feed has four items: a full one with release-notes link, length and signature, a bare one,
// one whose enclosure is a file address, and one with no version attribute. The version, short
// version and signature sit in attributes of the declared namespace, so the parse has to read them
// there.
constexpr const char* kFeed = R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:rel="https://example.test/xml-namespaces/release">
  <channel>
    <title>Strevio</title>
    <item>
      <title>Version 0.30</title>
      <rel:releaseNotesLink>https://example.test/notes/0.30</rel:releaseNotesLink>
      <enclosure url="https://example.test/Strevio-0.30.0.tar.gz" rel:version="0.30.0"
                 rel:shortVersionString="0.30" length="1234" rel:edSignature="c2ln"/>
    </item>
    <item>
      <title>Version 0.9</title>
      <enclosure url="https://example.test/Strevio-0.9.tar.gz" rel:version="0.9"/>
    </item>
    <item>
      <title>Local file</title>
      <enclosure url="file:///tmp/evil" rel:version="9.0"/>
    </item>
    <item>
      <title>No version</title>
      <enclosure url="https://example.test/x.tar.gz"/>
    </item>
  </channel>
</rss>)";

}  // namespace

// parseAppcast's output feeds newestUpdate, and compareVersions is the ordering newestUpdate
// relies on, so one table of items serves all three checks.
TEST(SoftwareUpdater, AppcastItemsAndTheNewestUpdate) {
  std::string error;
  const auto items = HXSoftwareUpdater::parseAppcast(kFeed, &error);
  EXPECT_TRUE(error.empty()) << error;
  ASSERT_EQ(items.size(), 2u);  // the file address and the item without version are skipped
  // Items keep the feed's order, so index 0 is the first item and index 1 the bare "0.9" one.
  EXPECT_EQ(items[0].version, "0.30.0");
  EXPECT_EQ(items[0].shortVersion, "0.30");
  EXPECT_EQ(items[0].downloadURL, "https://example.test/Strevio-0.30.0.tar.gz");
  EXPECT_EQ(items[0].releaseNotesURL, "https://example.test/notes/0.30");
  EXPECT_EQ(items[0].signature, "c2ln");
  EXPECT_EQ(items[0].length, 1234);
  EXPECT_EQ(items[1].shortVersion, "0.9");

  struct Case {
    const char* current;
    const char* expected;  // null: no update
  };
  // Versions compare part by part as numbers. For "0.8" against "0.30.0", 8 < 30, so 0.30.0 is
  // newer, where a text comparison would rank "0.8" higher. An equal version gives no update, so
  // the update has to be strictly newer.
  for (const Case& c : std::vector<Case>{{"0.24.0", "0.30.0"}, {"0.8", "0.30.0"}, {"0.30.0", nullptr}, {"1.0", nullptr}}) {
    const auto update = HXSoftwareUpdater::newestUpdate(items, c.current);
    EXPECT_EQ(update ? update->version : std::string("none"), c.expected ? c.expected : "none") << c.current;
  }
  struct Order {
    const char* a;
    const char* b;
    int sign;
  };
  // Traced cases: 10 > 9 makes "1.10" newer; "1.0" equals "1", so missing parts count as zero;
  // "2.0-beta" equals "2.0", so the suffix does not count; "" equals "0"; a twenty-digit part
  // still ranks above 1.
  for (const Order& o : std::vector<Order>{{"1.10", "1.9", 1}, {"1.0", "1", 0}, {"0.24.0", "0.24.1", -1},
                                           {"2.0-beta", "2.0", 0}, {"", "0", 0}, {"99999999999999999999", "1", 1}})
    EXPECT_EQ(HXSoftwareUpdater::compareVersions(o.a, o.b), o.sign) << o.a << " vs " << o.b;

  // Empty text, broken XML, an HTML page and an RSS with no items all give no items, but only the
  // last leaves the error empty: a well-formed feed with nothing in it is not an error.
  for (const char* bad : {"", "not xml <", "<html><body/></html>", "<rss><channel></channel></rss>"}) {
    std::string why;
    const auto none = HXSoftwareUpdater::parseAppcast(bad, &why);
    EXPECT_TRUE(none.empty()) << bad;
    EXPECT_EQ(why.empty(), std::string(bad) == "<rss><channel></channel></rss>") << bad << ": " << why;
  }
}

TEST(SoftwareUpdater, ChecksTheFeedOfTheSettings) {
  TempDir dir;
  {
    // The inner scope closes the stream, so the whole feed is on disk before the server starts
    // serving the folder.
    std::ofstream feed(dir.path() / "appcast.xml");
    feed << kFeed;
  }
  StaticWebServer server(dir.path());
  ASSERT_TRUE(server.ready());
  UserDefaults defaults(dir.path() / "defaults.json");
  HXSoftwareUpdater::Environment e;
  e.defaults = &defaults;
  e.currentVersion = "0.24.0";
  HXSoftwareUpdater updater(e);

  struct Case {
    std::string feed;
    bool loaded;
    const char* update;  // null: none
    const char* error;   // a part of the error text
  };
  // checkNow reads the address from the defaults on each call, so one updater runs all four cases:
  // no address, a non-web scheme, a path the server lacks, and the real feed.
  for (const Case& c : std::vector<Case>{{"", false, nullptr, "No update feed address is set."},
                                         {"file:///etc/passwd", false, nullptr, "not an http or https address"},
                                         {server.url("/missing.xml"), false, nullptr, "could not be read"},
                                         {server.url("/appcast.xml"), true, "0.30.0", ""}}) {
    SCOPED_TRACE(c.feed);
    defaults.setObject(HXSoftwareUpdater::kFeedURLKey, c.feed);
    const auto result = updater.checkNow();
    EXPECT_EQ(result.loaded, c.loaded);
    EXPECT_EQ(result.update ? result.update->version : std::string("none"), c.update ? c.update : "none");
    // find("") returns 0, so the empty expected text of the last case matches any error text.
    EXPECT_NE(result.error.find(c.error), std::string::npos) << result.error;
  }

  // The background check answers on the main queue.
  bool answered = false;
  // answered becomes true only when finished is told the check was the user's and an update was
  // found.
  e.finished = [&](const HXSoftwareUpdater::Result& r, bool user) { answered = user && r.update.has_value(); };
  // The true passed here is the flag that reaches finished. The answer comes later on the main
  // queue, so eventually polls for it.
  HXSoftwareUpdater(e).checkForUpdates(true);
  EXPECT_TRUE(eventually([&] { return answered; }));
}
