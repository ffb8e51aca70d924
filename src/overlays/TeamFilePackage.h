// Team files (".stvr"): one team's fields of a scoreboard form with their pictures, saved
// to a zip holding "teamInfo.json" and loaded back into either team. Both operations work
// in a folder of the page's container ("tmpTeamSave", "tmpTeamOpen") that they recreate
// empty. Team files come from operators and other stations: they are unpacked only when
// no entry can land outside the working folder (absolute names, "..", links are refused
// with nothing written), and only pictures named inside the folder are copied.
// Main thread (the form page's); the zip tools run as child processes that it waits for.
//
// Entry points for the form page's "saveTeam" and "openTeam" bridge calls:
//   auto outcome = TeamFilePackage::saveTeam(container, pageJson, team, chooseSaveFile);
//   auto outcome = TeamFilePackage::openTeam(container, team, tcp, chooseTeamFile);
// `choose…` shows the save or open panel (a sheet on the main window, starting in
// HXUtils::userDocumentsPath(); saving offers kFileType, opening kFileType and "zip") and
// answers the path, or none when cancelled.
// On failure show `outcome.alert` on the main window; after opening evaluate
// `outcome.scripts` in the page in order.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class TeamFilePackage {
 public:
  static constexpr const char* kTeamInfoFile = "teamInfo.json";
  static constexpr const char* kSaveFolder = "tmpTeamSave";
  static constexpr const char* kOpenFolder = "tmpTeamOpen";
  static constexpr const char* kFileType = "stvr";
  // A team's fields and pictures: a larger "teamInfo.json" is not a team file.
  static constexpr uintmax_t kMaxTeamInfoBytes = 4u << 20;
  // A team's pictures: an archive that unpacks to more is refused before unpacking.
  static constexpr uint64_t kMaxUnpackedBytes = uint64_t(256) << 20;
  static constexpr uint64_t kMaxEntries = 1000;

  using ChoosePath = std::function<std::optional<std::string>()>;

  struct Outcome {
    bool ok = false;
    bool cancelled = false;            // the operator closed the panel
    std::string alert;                 // for the operator when neither ok nor cancelled
    std::vector<std::string> scripts;  // opening: to evaluate in the page, in order
    nlohmann::json formData;           // opening: the rebuilt form data
  };

  TeamFilePackage() = delete;

  // `pageJson`: the page's "convertFormDataToJson()" result. `team`: the team number as
  // the page passed it. The file is written whole or not at all (an existing file is
  // replaced, never added to).
  static Outcome saveTeam(const std::string& containerPath, std::string_view pageJson, const nlohmann::json& team,
                          const ChoosePath& chooseDestination);
  // `tcp`: the page takes the data through "loadImportedFormData" instead of
  // "loadFormWithFormData". The working folder stays after success and cancel.
  static Outcome openTeam(const std::string& containerPath, const nlohmann::json& team, bool tcp,
                          const ChoosePath& chooseSource);
};
