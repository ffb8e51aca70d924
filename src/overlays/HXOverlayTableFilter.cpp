/*
 * Turns the window's tab and filter choices into an SQL condition with positional bindings, plus a
 * sort order, for the download manager's overlay query. predicate joins the type, tab, section and
 * access parts in that order, so the order of the bindings matches the order of the "?" marks. The
 * text search cannot be written in that SQL, so filteredOverlays applies it to the query's results
 * in memory, using folded to compare strings without case or accents. hasFilterCondition and
 * emptyMessage reuse the same section and access predicates to decide the text shown for an empty
 * table.
 */
#include "overlays/HXOverlayTableFilter.h"

#include <algorithm>
#include <cctype>

namespace {

// Latin-1 supplement letters (U+00C0..U+00FF) to their plain lower-case letter.
constexpr const char* kLatin1Folded =
    "aaaaaaaceeeeiiiidnooooo*ouuuuyts"   // U+00C0..U+00DF
    "aaaaaaaceeeeiiiidnooooo/ouuuuyty";  // U+00E0..U+00FF

// std::tolower works byte by byte, so only single-byte letters change. Multibyte UTF-8 sequences
// pass through as they are.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

const std::vector<std::string>& HXOverlayTableFilter::sortTypes() {
  static const std::vector<std::string> types = {"New", "Last Modified", "Title"};
  return types;
}

// Reads UTF-8 byte by byte. A two-byte sequence with lead byte 0xC3 and a continuation byte in
// 0x80..0xBF is replaced by one plain letter from the table, at index next - 0x80 (64 entries). A
// table entry of '*' or '/' marks a character left unfolded; its bytes fall through to the
// byte-by-byte path. Every other byte goes through std::tolower.
std::string HXOverlayTableFilter::folded(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The bounds check keeps a trailing lone 0xC3 from reading past the end. Such a byte is copied
    // through the plain path.
    if (c == 0xC3 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0xBF) {
        const char plain = kLatin1Folded[next - 0x80];
        if (plain != '*' && plain != '/') {
          out += plain;
          ++i;
          continue;
        }
      }
    }
    out += static_cast<char>(std::tolower(c));
  }
  return out;
}

HXOverlayTableFilter::Predicate HXOverlayTableFilter::tabPredicate(int32_t tabType) {
  switch (tabType) {
    case kOpen: return {"downloadDate IS NOT NULL", {}};
    case kDownload: return {"downloadDate IS NULL", {}};
    // Any tab value other than kOpen or kDownload, kUpdate included, gets the update condition:
    // downloaded, and changed in the cloud since the download.
    default: return {"downloadDate IS NOT NULL AND lastModified > downloadLastModified", {}};
  }
}

std::optional<HXOverlayTableFilter::Predicate> HXOverlayTableFilter::sectionPredicate(
    const Filters& filters) {
  // The choice is compared with this Filters' own "any" entry, so a renamed first list entry still
  // means no condition.
  if (filters.selectedSectionType == filters.anySection) return std::nullopt;
  return Predicate{"section IN (SELECT id FROM OverlaySection WHERE lower(title) = ?)",
                   {lower(filters.selectedSectionType)}};
}

std::optional<HXOverlayTableFilter::Predicate> HXOverlayTableFilter::accessPredicate(
    const Filters& filters) {
  if (filters.selectedAccessType == filters.anyAccess) return std::nullopt;
  // The "domain" access entry matches entries with no owner, or an owner with neither type nor
  // title. Other choices match the owner's type case-insensitively.
  if (lower(filters.selectedAccessType) == "domain")
    return Predicate{"(owner IS NULL OR owner IN (SELECT id FROM OverlayOwner WHERE type IS NULL AND "
                     "title IS NULL))",
                     {}};
  return Predicate{"owner IN (SELECT id FROM OverlayOwner WHERE lower(type) = ?)",
                   {lower(filters.selectedAccessType)}};
}

HXOverlayTableFilter::Predicate HXOverlayTableFilter::predicate(int32_t tabType,
                                                                const Filters& filters) {
  // The type is always the first condition and the first binding. The other parts are appended
  // only when they exist.
  Predicate result{"type = ?", {filters.type}};
  const auto add = [&](const std::optional<Predicate>& part) {
    if (!part) return;
    result.sql += " AND (" + part->sql + ")";
    // Bindings are appended in the same order the SQL fragments are joined, which keeps each "?"
    // paired with its value.
    for (const auto& b : part->bindings) result.bindings.push_back(b);
  };
  add(tabPredicate(tabType));
  add(sectionPredicate(filters));
  add(accessPredicate(filters));
  return result;
}

std::optional<HXOverlayTableFilter::SortDescriptors> HXOverlayTableFilter::sortDescriptors(
    int32_t tabType, const std::string& sortType) {
  if (sortType == "New")
    return SortDescriptors{{tabType == kOpen ? "isNewOpen" : "isNewDownload", false},
                           {"lastModified", false}};
  if (sortType == "Last Modified") return SortDescriptors{{"lastModified", false}};
  if (sortType == "Title") return SortDescriptors{{"title", true}};
  return std::nullopt;
}

bool HXOverlayTableFilter::matchesSearch(const Overlay& overlay, const std::string& searchQuery) {
  if (searchQuery.empty()) return true;
  const std::string query = folded(searchQuery);
  const auto holds = [&](const std::optional<std::string>& text) {
    return text && folded(*text).find(query) != std::string::npos;
  };
  return holds(overlay.title) || holds(overlay.descript);
}

bool HXOverlayTableFilter::hasFilterCondition(const Filters& filters) {
  // The type and tab are not counted as conditions, so an unfiltered empty tab gets the plain
  // message.
  return sectionPredicate(filters) || accessPredicate(filters) || !filters.searchQuery.empty();
}

std::string HXOverlayTableFilter::emptyMessage(int32_t tabType, const Filters& filters) {
  static const char* const kTails[] = {" to Open", " to Download", " to Update"};
  // Out-of-range tabs are clamped to the nearest tail. For example, tab 5 with type "Transition"
  // gives "No Transitions to Update".
  std::string message = "No " + filters.type + "s" + kTails[std::clamp(tabType, 0, 2)];
  if (hasFilterCondition(filters)) message += " with Selected Filters";
  return message;
}

std::vector<Overlay> HXOverlayTableFilter::filteredOverlays(HXOverlayDownloadManager& library,
                                                           int32_t tabType, const Filters& filters,
                                                           const SortDescriptors& order) {
  auto overlays = library.overlaysWithPredicate(predicate(tabType, filters), order);
  // The search runs after the SQL query, on the returned entries, and keeps their sort order.
  if (!filters.searchQuery.empty())
    overlays.erase(std::remove_if(overlays.begin(), overlays.end(),
                                  [&](const Overlay& o) { return !matchesSearch(o, filters.searchQuery); }),
                   overlays.end());
  return overlays;
}
