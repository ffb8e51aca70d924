#include "cloud/HXAuthTableUtil.h"

#include "cloud/HXAuthTable.h"

nlohmann::json HXAuthTableUtil::dbSchemaDictionary() { return HXAuthTable().schema(); }

nlohmann::json HXAuthTableUtil::dbInsertionRowTemplate() { return dbSchemaDictionary(); }

nlohmann::json HXAuthTableUtil::populateDBInsertionRowTemplateWithActualData(const HXAuthTable& row) {
  nlohmann::json out = dbInsertionRowTemplate();
  // Absent values are stored as empty text, never as the template's column type.
  out["name"] = row.name;
  out["password"] = row.password;
  out["salt"] = row.salt;
  out["domain"] = row.domain;
  return out;
}
