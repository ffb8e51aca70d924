// What one table of the overlay library window lists: its tab's condition, the
// window's type, section, access and search filters, the sort order, and the text of
// an empty table. Pure functions of the window's choices; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "overlays/HXOverlayDownloadManager.h"
#include "overlays/Overlay.h"

class HXOverlayTableFilter {
 public:
  using Predicate = HXOverlayDownloadManager::Predicate;
  using SortDescriptors = HXOverlayDownloadManager::SortDescriptors;

  enum TabType : int32_t { kOpen = 0, kDownload = 1, kUpdate = 2 };

  // The window's choices, as its controls hold them.
  struct Filters {
    std::string type = Overlay::kTypeOverlay;  // "Overlay" or "Transition"
    std::string selectedSortType = "New";
    std::string selectedSectionType = "Any Section";
    std::string anySection = "Any Section";  // the first entry of the section list
    std::string selectedAccessType = "Any Access";
    std::string anyAccess = "Any Access";  // the first entry of the access list
    std::string searchQuery;
  };

  static const std::vector<std::string>& sortTypes();

  // The tab's own condition on the entry's download state.
  static Predicate tabPredicate(int32_t tabType);
  // Conditions of the section and access filters; none for the "any" entries.
  static std::optional<Predicate> sectionPredicate(const Filters& filters);
  static std::optional<Predicate> accessPredicate(const Filters& filters);
  // Type, tab, section and access joined, in that order.
  static Predicate predicate(int32_t tabType, const Filters& filters);
  // The order for a sort type; none for an unknown one (the table keeps its order).
  static std::optional<SortDescriptors> sortDescriptors(int32_t tabType, const std::string& sortType);
  // Whether the entry's cloud title or description holds the search text, ignoring
  // case and accents; every entry matches an empty search.
  static bool matchesSearch(const Overlay& overlay, const std::string& searchQuery);
  // Whether a section, access or search condition applies.
  static bool hasFilterCondition(const Filters& filters);
  // "No Overlays to Open", with " with Selected Filters" when a filter applies.
  static std::string emptyMessage(int32_t tabType, const Filters& filters);
  // Lower case without accents, for comparisons (UTF-8 in, UTF-8 out).
  static std::string folded(const std::string& text);

  // The entries the table lists.
  static std::vector<Overlay> filteredOverlays(HXOverlayDownloadManager& library, int32_t tabType,
                                               const Filters& filters, const SortDescriptors& order);
};
