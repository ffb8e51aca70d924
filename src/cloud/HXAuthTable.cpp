/*
 * Builds the schema every row carries: store file name, table name and four TEXT columns; clear()
 * keeps domain.
 */
#include "cloud/HXAuthTable.h"

HXAuthTable::HXAuthTable()
    : schema_({{"FILENAME", kFileName},
               {"TABLENAME", kTableName},
               {"name", "TEXT"},
               {"password", "TEXT"},
               {"salt", "TEXT"},
               {"domain", "TEXT"}}) {}

void HXAuthTable::clear() {
  name.clear();
  password.clear();
  salt.clear();
}
