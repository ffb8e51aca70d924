// Headers many source files parse, compiled once per library (see strevio_precompile).
// Qt stays out: most libraries must not see the widgets.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>
