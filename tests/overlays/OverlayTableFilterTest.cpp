// The library tables' filters, sort orders and empty-table texts, on a store.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "OverlayLibraryFixture.h"
#include "overlays/HXOverlayTableFilter.h"
#include "overlays/Overlay.h"

using json = nlohmann::json;
using Filters = HXOverlayTableFilter::Filters;

class OverlayTableFilterTest : public OverlayLibraryFixture {
 protected:
  // Adds six items through syncOverlayMetadata, one call each with the item's own time, then sets
  // download state and new-marks directly. Item 3 is cached at its cloud time and item 4 at a time
  // older than its cloud version; the others are not downloaded. Item 3 has no owner, and item 6
  // an owner with only an id.
  void SetUp() override {
    OverlayLibraryFixture::SetUp();
    struct Entry {
      int64_t id;
      const char* type;
      const char* title;
      const char* description;
      const char* section;
      json owner;
      const char* modified;
      const char* downloaded;  // the cached version's time, or null
      bool isNewDownload;
      bool isNewOpen;
    };
    const Entry entries[] = {
        {1, "Overlay", "Scorebug", "Basketball Scoreboard", "Sports",
         {{"id", 1}, {"title", "Ann"}, {"type", "user"}}, "2016-05-03T10:00:00+0000", nullptr, true, false},
        {2, "Overlay", "Lower Third", "Names", "News", {{"id", 2}, {"title", "Main"}, {"type", "site"}},
         "2016-05-02T10:00:00+0000", nullptr, false, false},
        {3, "Overlay", "Clock", "Shot clock", "Sports", nullptr, "2016-05-01T10:00:00+0000",
         "2016-05-01T10:00:00+0000", false, true},
        {4, "Overlay", "\xC3\x84pfel Banner", "Sponsor", "News",
         {{"id", 3}, {"title", "Corp"}, {"type", "customer"}}, "2016-05-04T10:00:00+0000",
         "2016-04-01T10:00:00+0000", true, false},
        {5, "Transition", "Wipe", "Sweep", "Sports", {{"id", 1}, {"title", "Ann"}, {"type", "user"}},
         "2016-05-05T10:00:00+0000", nullptr, true, false},
        {6, "Overlay", "Banner", "Score ticker", "Varsity Basketball", {{"id", 4}},
         "2016-04-30T10:00:00+0000", nullptr, true, false},
    };
    for (const auto& e : entries) {
      // Each item gets its own section id, ten times its id, so sections differ even where titles
      // match, as with the three Sports items.
      json element = {{"id", e.id},        {"type", e.type},          {"title", e.title},
                      {"description", e.description}, {"last_modified", e.modified},
                      {"url", "https://cdn.test/p.zip"}, {"section", {{"id", e.id * 10}, {"title", e.section}}}};
      if (!e.owner.is_null()) element["owner"] = e.owner;
      manager_->syncOverlayMetadata(json::array({element}), e.modified);
      auto o = *Overlay::overlayForDomainUserServerId(context(), kDomain, "ann", e.id);
      if (e.downloaded) {
        // downloadLastModified is set after adopting, so item 4's cached time stays older than its
        // cloud time and the item counts as an update.
        o.adoptNewestAsDownloaded(*OverlayTimeFormat::parse(e.downloaded));
        o.downloadLastModified = OverlayTimeFormat::parse(e.downloaded);
      }
      o.isNewDownload = e.isNewDownload;
      o.isNewOpen = e.isNewOpen;
      ASSERT_TRUE(o.save(context()));
    }
  }

  // An unknown sort type gives no descriptors, and an empty SortDescriptors then keeps the
  // filtered order as it is.
  std::vector<int64_t> listed(int32_t tab, const Filters& filters) {
    const auto order = HXOverlayTableFilter::sortDescriptors(tab, filters.selectedSortType);
    std::vector<int64_t> ids;
    for (const auto& o : HXOverlayTableFilter::filteredOverlays(*manager_, tab, filters, order.value_or(
                                                                    HXOverlayTableFilter::SortDescriptors{})))
      ids.push_back(o.serverId);
    return ids;
  }
};

TEST_F(OverlayTableFilterTest, FiltersAndSortsPerTab) {
  struct Case {
    const char* name;
    int32_t tab;
    Filters filters;
    std::vector<int64_t> ids;
  };
  const auto with = [](auto change) {
    Filters f;
    change(f);
    return f;
  };
  // As the cases use them, tab 0 lists downloaded items (3, 4), tab 1 items not downloaded, and
  // tab 2 downloaded items with a newer cloud version (only 4). The default order in tab 1 puts
  // isNewDownload first, then the newest: 1 and 6 are new and 1 is newer, then 2. Item 3 and item
  // 6, whose owner has no type and no title, are the Domain items. Transition 5 appears only with
  // type Transition.
  const Case cases[] = {
      {"download, new first then newest", 1, Filters{}, {1, 6, 2}},
      {"open, new mark first", 0, Filters{}, {3, 4}},
      {"update lists only newer cloud versions", 2, Filters{}, {4}},
      {"last modified", 1, with([](Filters& f) { f.selectedSortType = "Last Modified"; }), {1, 2, 6}},
      {"title ascending, also in Open", 0, with([](Filters& f) { f.selectedSortType = "Title"; }), {3, 4}},
      {"title ascending", 1, with([](Filters& f) { f.selectedSortType = "Title"; }), {6, 2, 1}},
      {"section ignores case", 1, with([](Filters& f) { f.selectedSectionType = "sports"; }), {1}},
      {"access user", 1, with([](Filters& f) { f.selectedAccessType = "User"; }), {1}},
      {"access site", 1, with([](Filters& f) { f.selectedAccessType = "Site"; }), {2}},
      {"access domain: no owner or an owner without type and title", 0,
       with([](Filters& f) { f.selectedAccessType = "Domain"; }), {3}},
      {"access domain in download", 1, with([](Filters& f) { f.selectedAccessType = "Domain"; }), {6}},
      {"search in the description, ignoring case", 1, with([](Filters& f) { f.searchQuery = "score"; }), {1, 6}},
      {"search ignores accents", 0, with([](Filters& f) { f.searchQuery = "apfel"; }), {4}},
      {"search and section together", 1,
       with([](Filters& f) {
         f.searchQuery = "score";
         f.selectedSectionType = "Varsity Basketball";
       }),
       {6}},
      {"transitions", 1, with([](Filters& f) { f.type = "Transition"; }), {5}},
      {"nothing matches", 1, with([](Filters& f) { f.searchQuery = "zebra"; }), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(listed(c.tab, c.filters), c.ids) << c.name;
}

// An unknown sort type yields no descriptors rather than a default order.
TEST_F(OverlayTableFilterTest, AnUnknownSortTypeKeepsTheOrder) {
  EXPECT_FALSE(HXOverlayTableFilter::sortDescriptors(1, "Popular"));
}

// The text names the tab's verb (Open, Download, Update) and the type. It adds the filter clause
// when a search or an access filter is set, and leaves it out with default filters.
TEST(OverlayTableFilter, EmptyTableTexts) {
  struct Case {
    int32_t tab;
    Filters filters;
    const char* text;
  };
  Filters transitionsSearched;
  transitionsSearched.type = "Transition";
  transitionsSearched.searchQuery = "wipe";
  Filters site;
  site.selectedAccessType = "Site";
  const Case cases[] = {
      {0, Filters{}, "No Overlays to Open"},
      {1, transitionsSearched, "No Transitions to Download with Selected Filters"},
      {0, transitionsSearched, "No Transitions to Open with Selected Filters"},
      {2, site, "No Overlays to Update with Selected Filters"},
  };
  for (const auto& c : cases) EXPECT_EQ(HXOverlayTableFilter::emptyMessage(c.tab, c.filters), c.text);
  // folded lowercases and strips accents, which the case- and accent-blind searches above depend
  // on.
  EXPECT_EQ(HXOverlayTableFilter::folded("\xC3\x84pfel \xC3\xA9t\xC3\xA9 ABC"), "apfel ete abc");
}
