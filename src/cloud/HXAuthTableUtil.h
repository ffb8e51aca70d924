// The row format of the offline login store: its schema and the insertion row of an
// HXAuthTable. Class operations only, stateless; any thread.
#pragma once

#include <nlohmann/json.hpp>

class HXAuthTable;

class HXAuthTableUtil {
 public:
  HXAuthTableUtil() = delete;

  static nlohmann::json dbSchemaDictionary();
  // A copy of the schema, to be filled with a row's values.
  static nlohmann::json dbInsertionRowTemplate();
  // The template filled with the row's four values (empty ones as empty text).
  static nlohmann::json populateDBInsertionRowTemplateWithActualData(const HXAuthTable& row);
};
