/*
 * The placeholder site's identifier is always JSON null.
 */
#include "destinations/HXFakeSite.h"

#include <nlohmann/json.hpp>

nlohmann::json HXFakeSite::identifier() const { return nullptr; }
