/*
 * Builds the immutable model from a JSON description, either read from a file by load or handed to
 * fromJson. fromJson checks the top-level version and the entities array, then parseEntity checks
 * each entity's name and its attribute and relationship maps, with claimName keeping one set of
 * names per entity shared by both kinds of property. A second pass runs only after every entity is
 * parsed, so a relationship may name an entity that appears later in the array. That pass resolves
 * each destination and requires every to-many relationship to have a matching to-one inverse. Any
 * failure sets `error` and answers null, and the half-built model is released with it.
 */
#include "overlays/ManagedObjectModel.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "foundation/DBManager.h"

namespace {

// Matches exact, case-sensitive words, so "Integer" is refused; on no match `type` is left
// untouched and the caller reports the attribute as having an unknown type.
bool attributeType(const std::string& text, ManagedObjectModel::AttributeType& type) {
  using T = ManagedObjectModel::AttributeType;
  static const std::pair<const char*, T> kTypes[] = {{"integer", T::Integer},
                                                     {"double", T::Double},
                                                     {"boolean", T::Boolean},
                                                     {"string", T::String},
                                                     {"date", T::Date}};
  for (const auto& [name, value] : kTypes) {
    if (text == name) {
      type = value;
      return true;
    }
  }
  return false;
}

// Checks a property name against the identifier rule and the names already used.
bool claimName(const std::string& entity, const std::string& name, std::set<std::string>& used,
               std::string& error) {
  // The key column's name is reserved, because a property called "id" would collide with the
  // primary key column every entity gets.
  if (!DBManager::isValidIdentifier(name) || name == ManagedObjectModel::kPrimaryKey) {
    error = "invalid property name [" + name + "] in entity " + entity;
    return false;
  }
  // insert().second is false when the name is already in `used`, and both property loops share
  // that set, so a relationship named like an attribute of the same entity is caught too.
  if (!used.insert(name).second) {
    error = "duplicate property [" + name + "] in entity " + entity;
    return false;
  }
  return true;
}

bool parseEntity(const nlohmann::json& item, ManagedObjectModel::Entity& entity,
                 std::string& error) {
  // contains() is tested before item["name"] is read, because the const operator[] of
  // nlohmann::json must not be used with a missing key.
  if (!item.is_object() || !item.contains("name") || !item["name"].is_string()) {
    error = "an entity without a name";
    return false;
  }
  entity.name = item["name"].get<std::string>();
  if (!DBManager::isValidIdentifier(entity.name)) {
    error = "invalid entity name [" + entity.name + "]";
    return false;
  }
  std::set<std::string> used;
  // A missing map defaults to an empty object, so an entity without properties is accepted; a
  // present value of another type is refused just below.
  const nlohmann::json attributes = item.value("attributes", nlohmann::json::object());
  const nlohmann::json relationships = item.value("relationships", nlohmann::json::object());
  if (!attributes.is_object() || !relationships.is_object()) {
    error = "entity " + entity.name + ": attributes and relationships must be objects";
    return false;
  }
  // nlohmann::json keeps object keys sorted, so attributes land in the vector in alphabetical
  // order, not in the order the file lists them.
  for (auto it = attributes.begin(); it != attributes.end(); ++it) {
    ManagedObjectModel::Attribute attribute{it.key(), {}};
    // The name is claimed before the type is checked, so a reused name is reported as a duplicate
    // even when its type is also wrong.
    if (!claimName(entity.name, it.key(), used, error)) return false;
    if (!it->is_string() || !attributeType(it->get<std::string>(), attribute.type)) {
      error = "unknown type of attribute " + entity.name + "." + it.key();
      return false;
    }
    entity.attributes.push_back(std::move(attribute));
  }
  for (auto it = relationships.begin(); it != relationships.end(); ++it) {
    if (!claimName(entity.name, it.key(), used, error)) return false;
    const nlohmann::json& r = *it;
    if (!r.is_object() || !r.contains("destination") || !r["destination"].is_string() ||
        (r.contains("toMany") && !r["toMany"].is_boolean()) ||
        (r.contains("inverse") && !r["inverse"].is_string())) {
      error = "malformed relationship " + entity.name + "." + it.key();
      return false;
    }
    // A missing inverse becomes the empty string and a missing toMany becomes false; whether the
    // destination exists is only checked after all entities are parsed.
    entity.relationships.push_back({it.key(), r["destination"].get<std::string>(),
                                    r.value("inverse", std::string()), r.value("toMany", false)});
  }
  return true;
}

}  // namespace

// Booleans share INTEGER storage with integers, and dates share REAL with doubles; the return
// after the switch covers a value outside the listed cases.
const char* ManagedObjectModel::sqlType(AttributeType type) {
  switch (type) {
    case AttributeType::Integer:
    case AttributeType::Boolean:
      return "INTEGER";
    case AttributeType::Double:
    case AttributeType::Date:  // seconds since 1970-01-01 UTC
      return "REAL";
    case AttributeType::String:
      return "TEXT";
  }
  return "TEXT";
}

// Linear scan by exact name in the description's entity order; null when no entity has the name.
const ManagedObjectModel::Entity* ManagedObjectModel::entity(std::string_view name) const {
  for (const auto& e : entities_) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

std::shared_ptr<const ManagedObjectModel> ManagedObjectModel::fromJson(
    const nlohmann::json& description, std::string& error) {
  // The version must be a JSON integer of at least 1, so 1.0, "1" and 0 are all refused.
  if (!description.is_object() || !description.contains("entities") ||
      !description["entities"].is_array() || !description.contains("version") ||
      !description["version"].is_number_integer() || description["version"].get<int64_t>() < 1) {
    error = "a model needs a positive integer \"version\" and an \"entities\" array";
    return nullptr;
  }
  // Built with new because the constructor is private, which make_shared could not reach.
  std::shared_ptr<ManagedObjectModel> model(new ManagedObjectModel());
  // A name that is not a string is ignored rather than refused, leaving name_ empty.
  if (description.contains("name") && description["name"].is_string())
    model->name_ = description["name"].get<std::string>();
  model->version_ = description["version"].get<int64_t>();
  std::set<std::string> names;
  for (const auto& item : description["entities"]) {
    Entity entity;
    if (!parseEntity(item, entity, error)) return nullptr;
    // Entity names are checked for duplicates here and property names in claimName, so an
    // attribute may share its name with an entity.
    if (!names.insert(entity.name).second) {
      error = "duplicate entity " + entity.name;
      return nullptr;
    }
    model->entities_.push_back(std::move(entity));
  }
  for (const auto& entity : model->entities_) {
    for (const auto& r : entity.relationships) {
      const Entity* destination = model->entity(r.destination);
      if (!destination) {
        error = "relationship " + entity.name + "." + r.name + " names no entity";
        return nullptr;
      }
      // A to-many relationship is only readable through the to-one column it inverts.
      if (r.toMany) {
        // For example, Author.books, to-many to Book with inverse "author", passes only if Book
        // has a to-one relationship named "author" whose destination is Author.
        bool inverted = false;
        for (const auto& back : destination->relationships)
          inverted |= back.name == r.inverse && !back.toMany && back.destination == entity.name;
        if (!inverted) {
          error = "to-many relationship " + entity.name + "." + r.name + " has no to-one inverse";
          return nullptr;
        }
      }
    }
  }
  return model;
}

std::shared_ptr<const ManagedObjectModel> ManagedObjectModel::load(
    const std::filesystem::path& file, std::string& error) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    error = "cannot read " + file.string();
    return nullptr;
  }
  // With no callback and exceptions turned off, bad JSON yields a discarded value instead of
  // throwing.
  const nlohmann::json description = nlohmann::json::parse(in, nullptr, false);
  if (description.is_discarded()) {
    error = "not valid JSON: " + file.string();
    return nullptr;
  }
  return fromJson(description, error);
}
