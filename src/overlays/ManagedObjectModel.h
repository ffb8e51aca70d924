// The overlay library's data model read from its schema resource: entities with typed
// attributes and relationships, and the model version the store records. Immutable
// once loaded; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

class ManagedObjectModel {
 public:
  enum class AttributeType { Integer, Double, Boolean, String, Date };
  struct Attribute {
    std::string name;
    AttributeType type;
  };
  // A to-one relationship is a column holding the destination's key; a to-many one is
  // the inverse of a to-one relationship and has no column of its own.
  struct Relationship {
    std::string name;
    std::string destination;
    std::string inverse;
    bool toMany = false;
  };
  struct Entity {
    std::string name;
    std::vector<Attribute> attributes;
    std::vector<Relationship> relationships;
  };

  // Every entity's key column; no attribute or relationship may take the name.
  static constexpr const char* kPrimaryKey = "id";

  // The checked model, or null with `error` set when the description is not usable.
  static std::shared_ptr<const ManagedObjectModel> fromJson(const nlohmann::json& description,
                                                            std::string& error);
  static std::shared_ptr<const ManagedObjectModel> load(const std::filesystem::path& file,
                                                        std::string& error);

  const std::string& name() const { return name_; }
  int64_t version() const { return version_; }
  const std::vector<Entity>& entities() const { return entities_; }
  const Entity* entity(std::string_view name) const;

  // Declared SQL type of an attribute's column ("INTEGER", "REAL", "TEXT").
  static const char* sqlType(AttributeType type);
  static const char* sqlTypeOfToOne() { return "INTEGER"; }

 private:
  ManagedObjectModel() = default;

  std::string name_;
  int64_t version_ = 0;
  std::vector<Entity> entities_;
};
