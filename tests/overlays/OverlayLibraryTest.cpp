/*
 * Checks the overlay library's record layer, from time parsing to merging cloud items. Cloud time
 * strings are parsed into dates, normalized to UTC and formatted back. Record calls on the object
 * context accept only the model's entity and attribute names, while values are stored as data.
 * Overlay::overlayForDomainUserDict builds an item from a cloud dictionary, or merges into the
 * record already held for that domain, user and server id. Sections and owners are shared by every
 * user of a domain.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "OverlayLibraryFixture.h"
#include "overlays/Overlay.h"
#include "overlays/OverlayOpenInstance.h"
#include "overlays/OverlayOwner.h"
#include "overlays/OverlaySection.h"
#include "overlays/OverlaySync.h"
#include "overlays/OverlayTimeFormat.h"

namespace fs = std::filesystem;
using json = nlohmann::json;

using OverlayLibraryTest = OverlayLibraryFixture;

namespace {

// Dereferences the parse result without checking it, so it is only called with strings that the
// tests know parse.
OverlayTimeFormat::Date at(const char* text) { return *OverlayTimeFormat::parse(text); }

// Fetches every row of the entity with no predicate, arguments or sort and a limit of 0. The
// counts checked below are above zero, so a limit of 0 must mean no limit.
int64_t rowCount(ManagedObjectContext& context, const std::string& entity) {
  return (*context.executeFetchRequest({entity, {}, {}, {}, 0})).size();
}

}  // namespace

TEST(OverlayTimeFormatTest, ReadsCloudTimesInAnyOffsetAndNothingElse) {
  struct Case {
    const char* text;
    const char* utc;  // null: refused
  };
  // Offsets are taken back to UTC: 12:30 at +0230 minus 2h30 gives 10:00, and 05:00 at -0500 plus
  // 5h also gives 10:00. Z counts as +0000. The refused cases are a day the month lacks, a space
  // instead of T, a missing or two-digit offset, hour 24 and the empty string.
  const Case cases[] = {
      {"2016-05-04T10:00:00+0000", "2016-05-04T10:00:00+0000"},
      {"2016-05-04T12:30:00+0230", "2016-05-04T10:00:00+0000"},
      {"2016-05-04T05:00:00-0500", "2016-05-04T10:00:00+0000"},
      {"2016-05-04T10:00:00Z", "2016-05-04T10:00:00+0000"},
      {"2016-02-30T10:00:00+0000", nullptr},
      {"2016-05-04 10:00:00+0000", nullptr},
      {"2016-05-04T10:00:00", nullptr},
      {"2016-05-04T10:00:00+00", nullptr},
      {"2016-05-04T24:00:00+0000", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    const auto date = OverlayTimeFormat::parse(c.text);
    if (!c.utc) {
      EXPECT_FALSE(date) << c.text;
      continue;
    }
    // ASSERT ends the test on a failed parse, so the dereference below never reads an empty
    // result.
    ASSERT_TRUE(date) << c.text;
    EXPECT_EQ(OverlayTimeFormat::format(*date), c.utc);
  }
  // File-name times drop the offset and use hyphens between hours, minutes and seconds.
  EXPECT_EQ(OverlayTimeFormat::fileNameTime(at("2016-05-04T10:00:00+0000")), "2016-05-04T10-00-00");
}

// Each refused call names something outside the model: a name followed by a statement, a quoted
// attribute, the key column id, or the to-many relationship openInstances. Each must fail rather
// than run.
TEST_F(OverlayLibraryTest, RecordOperationsTakeOnlyTheModelsNames) {
  auto& ctx = context();
  std::string error;
  EXPECT_FALSE(ctx.insertObject("Overlay; DROP TABLE Overlay", {{"title", "x"}}, &error));
  EXPECT_FALSE(ctx.insertObject("Overlay", {{"title\" = 1; --", "x"}}, &error));
  EXPECT_FALSE(ctx.insertObject("Overlay", {{"id", 7}}, &error));
  EXPECT_FALSE(ctx.insertObject("Overlay", {{"openInstances", 1}}, &error));  // to-many
  // Sort keys are checked against the model in the same way as inserted names.
  EXPECT_FALSE(ctx.executeFetchRequest({"Overlay", {}, {}, {{"title DESC; --", true}}, 0}, &error));
  EXPECT_FALSE(ctx.updateObject("Overlay", 1, {{"nope", 1}}, &error));
  // A title holding statement text is stored as plain data, and the table is still there for the
  // fetch below.
  const auto key = ctx.insertObject("Overlay", {{"title", "x'); DROP TABLE Overlay; --"}});
  ASSERT_TRUE(key);
  // A null value clears the column. The expected row has no title key, so cleared columns are left
  // out of fetched rows, and the boolean comes back as 1.
  EXPECT_TRUE(ctx.updateObject("Overlay", *key, {{"title", nullptr}, {"isNewOpen", true}}));
  const auto rows = ctx.executeFetchRequest({"Overlay", "id = ?", {*key}, {}, 0});
  ASSERT_TRUE(rows);
  EXPECT_EQ(*rows, (std::vector<json>{{{"id", *key}, {"isNewOpen", 1}}}));
}

// Each case lacks a required key, gives it the wrong JSON type (string id, number type, fractional
// id), passes a dictionary that is not an object, or has an empty domain or user. None of them may
// create a row.
TEST_F(OverlayLibraryTest, MergeRefusesDictionariesWithoutTheRequiredKeys) {
  json noUrl = item(1, "2016-05-04T10:00:00+0000");
  noUrl.erase("url");
  json stringId = item(1, "2016-05-04T10:00:00+0000");
  stringId["id"] = "1";
  json numberType = item(1, "2016-05-04T10:00:00+0000");
  numberType["type"] = 3;
  json fractionId = item(1, "2016-05-04T10:00:00+0000");
  fractionId["id"] = 1.5;
  struct Case {
    const char* name;
    std::string domain, user;
    json dict;
  };
  const Case cases[] = {
      {"no url", kDomain, "ann", noUrl},
      {"string id", kDomain, "ann", stringId},
      {"number type", kDomain, "ann", numberType},
      {"fractional id", kDomain, "ann", fractionId},
      {"not an object", kDomain, "ann", json::array({1})},
      {"no domain", "", "ann", item(1, "2016-05-04T10:00:00+0000")},
      {"no user", kDomain, "", item(1, "2016-05-04T10:00:00+0000")},
  };
  for (const auto& c : cases)
    EXPECT_FALSE(Overlay::overlayForDomainUserDict(context(), c.domain, c.user, c.dict)) << c.name;
  // A refused dictionary leaves no Overlay row behind.
  EXPECT_EQ(rowCount(context(), "Overlay"), 0);
}

TEST_F(OverlayLibraryTest, MergeUpdatesTheGivenKeysAndKeepsTheOthers) {
  json full = item(42, "2016-05-04T10:00:00+0000");
  full["description"] = "Scores";
  full["section"] = {{"id", 5}, {"title", "Sports"}};
  full["owner"] = {{"id", 9}, {"title", "Ann"}, {"type", "user"}};
  full["small_image"] = "s.png";
  // The first merge creates the item together with its section and owner from the nested
  // dictionaries. Section and owner are stored as keys and read back through withKey.
  auto first = Overlay::overlayForDomainUserDict(context(), kDomain, "ann", full);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->title, "Item 42");
  EXPECT_EQ(first->descript, "Scores");
  EXPECT_EQ(first->lastModified, at("2016-05-04T10:00:00+0000"));
  EXPECT_EQ(OverlaySection::withKey(context(), *first->section)->title, "Sports");
  EXPECT_EQ(OverlayOwner::withKey(context(), *first->owner)->type, "user");

  struct Step {
    const char* name;
    json change;        // merged over the required keys
    bool sectionKept;   // else cleared
    const char* title;  // expected afterwards
  };
  // Each step sends only the required keys plus one change. Absent keys keep their stored values,
  // a key of the wrong type (title 3) is ignored rather than refusing the merge, and a section
  // without an id clears the link.
  const Step steps[] = {
      {"no optional keys", json::object(), true, "Item 42"},
      {"title of another type", {{"title", 3}}, true, "Item 42"},
      {"new title", {{"title", "Renamed"}}, true, "Renamed"},
      {"section without id", {{"section", {{"title", "x"}}}}, false, "Renamed"},
  };
  for (const auto& s : steps) {
    json dict = {{"id", 42},
                 {"type", "Overlay"},
                 {"last_modified", "2016-05-05T10:00:00+0000"},
                 {"url", "u"}};
    dict.update(s.change);
    const auto merged = Overlay::overlayForDomainUserDict(context(), kDomain, "ann", dict);
    ASSERT_TRUE(merged) << s.name;
    // The same server id for the same domain and user resolves to the same record, so no second
    // row appears.
    EXPECT_EQ(merged->id, first->id) << s.name;
    EXPECT_EQ(merged->title, s.title) << s.name;
    EXPECT_EQ(merged->section.has_value(), s.sectionKept) << s.name;
    EXPECT_EQ(merged->descript, "Scores") << s.name;
    EXPECT_EQ(merged->imageSmall, "s.png") << s.name;
  }
}

TEST_F(OverlayLibraryTest, UsersOfADomainShareSectionsOwnersAndTheNewestDownload) {
  json dict = item(42, "2016-05-04T10:00:00+0000");
  dict["section"] = {{"id", 5}, {"title", "Sports"}};
  dict["owner"] = {{"id", 9}, {"title", "Ann"}};
  // Two copies of the item with cached versions of different ages.
  for (const auto& [user, cached] : {std::pair{"bob", "2016-01-01T00:00:00+0000"},
                                     std::pair{"cid", "2016-03-01T00:00:00+0000"}}) {
    // Each other user gets a copy that is marked downloaded and then backdated to its own cache
    // time, so the copies differ in the age of their cached version.
    auto copy = *Overlay::overlayForDomainUserDict(context(), kDomain, user, dict);
    copy.adoptNewestAsDownloaded(at("2016-06-01T00:00:00+0000"));
    copy.downloadLastModified = at(cached);
    copy.downloadTitle = std::string("cached by ") + user;
    ASSERT_TRUE(copy.save(context()));
  }
  // A new user's record takes its cache fields from the copy with the latest downloadLastModified.
  // cid's time is later than bob's, so ann gets cid's title and time.
  const auto ann = Overlay::overlayForDomainUserDict(context(), kDomain, "ann", dict);
  ASSERT_TRUE(ann);
  EXPECT_EQ(ann->vornUser, "ann");
  EXPECT_EQ(ann->downloadTitle, "cached by cid");
  EXPECT_EQ(ann->downloadLastModified, at("2016-03-01T00:00:00+0000"));
  EXPECT_TRUE(ann->isDownloaded());
  // Three users give three Overlay rows but only one section and one owner, because those are kept
  // per domain.
  EXPECT_EQ(rowCount(context(), "Overlay"), 3);
  EXPECT_EQ(rowCount(context(), "OverlaySection"), 1);
  EXPECT_EQ(rowCount(context(), "OverlayOwner"), 1);
  // Another domain's section of the same id is its own.
  ASSERT_TRUE(Overlay::overlayForDomainUserDict(context(), "other.example", "ann", dict));
  // The same section id under another domain adds a second section row.
  EXPECT_EQ(rowCount(context(), "OverlaySection"), 2);
}
