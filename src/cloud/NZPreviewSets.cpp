/*
 * Reads one thumbnail-set object into an NZPreviewSets record, or a JSON array into a list of
 * them. The name and format stay raw JSON values, while fps, width and height become numbers. The
 * whole source object is kept so debugString() can print it through HXUtils::filterDictionary.
 */
#include "cloud/NZPreviewSets.h"

#include <limits>

#include "cloud/NZBaseDictionary.h"
#include "foundation/HXUtils.h"

namespace {
// Narrows the 64-bit value to int32_t by clamping rather than wrapping, so 5000000000 becomes
// 2147483647.
int32_t clampedInt(const nlohmann::json& v) {
  const int64_t i = NZBaseDictionary::integerValue(v);
  if (i > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (i < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(i);
}
}  // namespace

std::shared_ptr<NZPreviewSets> NZPreviewSets::create(const nlohmann::json& dictionary) {
  if (!dictionary.is_object()) return nullptr;
  auto record = std::make_shared<NZPreviewSets>();
  record->source_ = dictionary;
  record->name_ = dictionary.value("name", nlohmann::json());
  record->format_ = dictionary.value("format", nlohmann::json());
  record->fps_ = static_cast<float>(NZBaseDictionary::doubleValue(dictionary.value("fps", nlohmann::json())));
  record->width_ = clampedInt(dictionary.value("width", nlohmann::json()));
  record->height_ = clampedInt(dictionary.value("height", nlohmann::json()));
  return record;
}

std::vector<std::shared_ptr<NZPreviewSets>> NZPreviewSets::listFrom(const nlohmann::json& list) {
  std::vector<std::shared_ptr<NZPreviewSets>> out;
  if (!list.is_array()) return out;
  // Entries that are not objects make create() return null and are skipped, so the list can be
  // shorter than the array.
  for (const auto& entry : list)
    if (auto r = create(entry)) out.push_back(std::move(r));
  return out;
}

std::string NZPreviewSets::debugString() const { return HXUtils::filterDictionary(source_).dump(); }
