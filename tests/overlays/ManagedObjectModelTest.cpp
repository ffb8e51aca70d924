/*
 * Tests loading the managed object model: the model file in the source tree must give the five
 * overlay entities with a single to-one relationship from OverlayOpenInstance to Overlay, and
 * descriptions that cannot become tables must be refused with an error.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "overlays/ManagedObjectModel.h"

TEST(ManagedObjectModelTest, TheShippedModelHasTheLibrarysEntities) {
  std::string error;
  auto model = ManagedObjectModel::load(
      std::filesystem::path(STREVIO_SOURCE_DIR) / "resources" / "Overlay.model.json", error);
  ASSERT_TRUE(model) << error;
  EXPECT_EQ(model->name(), "Overlay");
  EXPECT_EQ(model->entities().size(), 5u);
  for (const char* name :
       {"Overlay", "OverlaySection", "OverlayOwner", "OverlaySync", "OverlayOpenInstance"})
    EXPECT_TRUE(model->entity(name)) << name;
  const auto* instance = model->entity("OverlayOpenInstance");
  ASSERT_TRUE(instance);
  ASSERT_EQ(instance->relationships.size(), 1u);
  EXPECT_EQ(instance->relationships[0].destination, "Overlay");
  EXPECT_FALSE(instance->relationships[0].toMany);
}

TEST(ManagedObjectModelTest, RefusesDescriptionsItCannotTurnIntoTables) {
  // Builds a version 1 description of entity A with the given attributes and relationships, plus
  // entity B with one string attribute for relationships to point at.
  const auto entity = [](nlohmann::json attributes,
                         nlohmann::json relationships = nlohmann::json::object()) {
    return nlohmann::json{
        {"version", 1},
        {"entities",
         {{{"name", "A"}, {"attributes", attributes}, {"relationships", relationships}},
          {{"name", "B"}, {"attributes", {{"x", "string"}}}}}}};
  };
  // Refused in order: not an object, no version, version 0, a name with a space, a duplicate
  // entity, an unknown type, an attribute name that is not an identifier, an attribute named id, a
  // type that is not a string, a relationship named like an attribute, an unknown destination, an
  // inverse that B does not declare, and toMany that is not a boolean.
  const nlohmann::json cases[] = {
      nlohmann::json::array(),
      {{"entities", nlohmann::json::array()}},
      {{"version", 0}, {"entities", nlohmann::json::array()}},
      {{"version", 1}, {"entities", {{{"name", "bad name"}}}}},
      {{"version", 1}, {"entities", {{{"name", "A"}}, {{"name", "A"}}}}},
      entity({{"x", "blob"}}),
      entity({{"x; DROP", "string"}}),
      entity({{"id", "integer"}}),
      entity({{"x", 3}}),
      entity({{"x", "string"}}, {{"x", {{"destination", "B"}}}}),
      entity({}, {{"b", {{"destination", "Missing"}}}}),
      entity({}, {{"bs", {{"destination", "B"}, {"toMany", true}, {"inverse", "a"}}}}),
      entity({}, {{"b", {{"destination", "B"}, {"toMany", "yes"}}}}),
  };
  for (const auto& description : cases) {
    std::string error;
    EXPECT_FALSE(ManagedObjectModel::fromJson(description, error)) << description.dump();
    EXPECT_FALSE(error.empty()) << description.dump();
  }
}
