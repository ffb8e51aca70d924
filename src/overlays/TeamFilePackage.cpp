/*
 * Saves and opens team files through a working folder inside the container. Saving recreates
 * tmpTeamSave, takes this team's fields from the page JSON, and copies the pictures they name. It
 * then writes teamInfo.json, asks for a destination, zips into a partial file and renames that
 * file over the target. Opening recreates tmpTeamOpen, asks for a source, checks the archive's
 * declared size and entry count, unpacks it, and reads teamInfo.json under a size cap. It then
 * rebuilds form data under the target team's prefix and copies the named pictures into the
 * container.
 */
#include "overlays/TeamFilePackage.h"

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "foundation/HXPathUtils.h"
#include "foundation/HXZipUtils.h"
#include "overlays/OverlayPageScript.h"
#include "overlays/TeamInfo.h"
#include "platform/DurableFile.h"
#include "platform/JsonParse.h"
#include "platform/Log.h"

namespace fs = std::filesystem;

namespace {

// Used only for logging: a string team is logged as its text, anything else as JSON.
std::string teamText(const nlohmann::json& team) {
  return team.is_string() ? team.get<std::string>() : team.dump();
}

// Copies the plain file `name` of folder `from` to the same name in folder `to`, never
// through a link and never over an existing file. False with `error` set on failure.
bool copyNamedFile(const fs::path& from, const fs::path& to, const std::string& name, std::string& error) {
  std::error_code ec;
  // Both roots are made canonical, so a missing folder fails here and the containment checks below
  // compare resolved paths.
  const fs::path fromRoot = fs::canonical(from, ec);
  const fs::path toRoot = ec ? fs::path() : fs::canonical(to, ec);
  if (ec) {
    error = ec.message();
    return false;
  }
  const fs::path source = fromRoot / name;
  const fs::path target = toRoot / name;
  // symlink_status examines the entry itself, so a link named like a picture is refused rather
  // than followed.
  const auto status = fs::symlink_status(source, ec);
  if (ec || !fs::is_regular_file(status) || !HXPathUtils::resolvesWithin(fromRoot, source)) {
    error = fmt::format("{}: not a file inside {}", name, fromRoot.string());
    return false;
  }
  // A name may include subfolders such as "logos/a.png". The folder is created, then checked to
  // confirm it still resolves inside the target root.
  fs::create_directories(target.parent_path(), ec);
  if (ec || !HXPathUtils::resolvesWithin(toRoot, target.parent_path())) {
    error = fmt::format("{}: cannot be placed inside {}", name, toRoot.string());
    return false;
  }
  // copy_options::none fails when the target exists, so an existing file is never overwritten. The
  // fallback text covers a false result that comes with no error code.
  if (!fs::copy_file(source, target, fs::copy_options::none, ec)) {
    error = fmt::format("{}: {}", name, ec ? ec.message() : std::string("not copied"));
    return false;
  }
  return true;
}

// Removes and recreates a working folder; false when it cannot be created.
bool recreateFolder(const fs::path& folder, const char* removeMessage, std::string& error) {
  std::error_code ec;
  // A link at the folder path is removed as a link, not followed. Removal errors are only logged,
  // because the create step below decides success.
  if (fs::symlink_status(folder, ec).type() != fs::file_type::not_found) {
    fs::remove_all(folder, ec);
    if (ec) HXLogError("{}: {}", removeMessage, ec.message());
  }
  ec.clear();
  fs::create_directories(folder, ec);
  // Checked without following links, so only a real folder counts.
  if (ec || !fs::is_directory(fs::symlink_status(folder))) {
    error = ec ? ec.message() : std::string("not a folder");
    return false;
  }
  return true;
}

void removeFolder(const fs::path& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
}

// An outcome with ok and cancelled both false, carrying the operator's alert.
TeamFilePackage::Outcome failed(std::string alert) {
  TeamFilePackage::Outcome outcome;
  outcome.alert = std::move(alert);
  return outcome;
}

// A name beside `path` that no other save uses, for the archive before it takes its place.
fs::path partialNameFor(const fs::path& path) {
  // The process id plus a per-process counter keep concurrent saves apart: saving "/x/team.stvr"
  // might use "/x/.team.stvr.partial-4242-0".
  static std::atomic<unsigned> counter{0};
  return path.parent_path() /
         fmt::format(".{}.partial-{}-{}", path.filename().string(), ::getpid(), counter.fetch_add(1));
}

}  // namespace

TeamFilePackage::Outcome TeamFilePackage::saveTeam(const std::string& containerPath, std::string_view pageJson,
                                                   const nlohmann::json& team, const ChoosePath& chooseDestination) {
  HXLogInfo("save team {}", teamText(team));
  const fs::path work = fs::path(containerPath) / kSaveFolder;
  // Preset so the log gives a reason when an empty container path skips recreateFolder.
  std::string error = "no container";
  if (containerPath.empty() || !recreateFolder(work, "Failed to remove tmp directory for saving team info", error)) {
    HXLogError("Failed to create tmp directory for saving team info: {}", error);
    return failed("Failed to create directory for saving team information.");
  }

  // A parse failure gives a discarded value with error filled in; a valid non-object is refused as
  // well.
  const nlohmann::json formData = JsonParse::parse(pageJson, &error);
  if (formData.is_discarded() || !formData.is_object()) {
    HXLogError("Failed to save team info: {}", formData.is_discarded() ? error : std::string("not an object"));
    removeFolder(work);
    return failed("Failed to save team information.");
  }
  const std::string prefix = TeamInfo::prefix(team);
  const nlohmann::json teamInfo = TeamInfo::fromFormData(formData, prefix);
  std::vector<std::string> skipped;
  // Copy failures are only logged, and the team file is still written without that picture. Names
  // that fail the name or picture checks come back in skipped and are logged.
  for (const std::string& name : TeamInfo::imageFiles(teamInfo, &skipped)) {
    if (!copyNamedFile(containerPath, work, name, error)) HXLogError("Failed to copy file to tmp directory: {}", error);
  }
  for (const std::string& name : skipped) {
    HXLogError("Failed to copy file to tmp directory: {}: not a picture file name", name);
  }

  // error_handler_t::replace substitutes replacement characters for invalid UTF-8 instead of
  // throwing.
  const std::string text = teamInfo.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (!DurableFile::write(work / kTeamInfoFile, text, error)) {
    HXLogError("Failed to save team info: {}", error);
    removeFolder(work);
    return failed("Failed to save team information.");
  }

  // The panel appears only after the folder and teamInfo.json are ready. No answer or an empty
  // path counts as cancel and removes the folder.
  const std::optional<std::string> destination = chooseDestination ? chooseDestination() : std::nullopt;
  Outcome outcome;
  if (!destination || destination->empty()) {
    outcome.cancelled = true;
    removeFolder(work);
    return outcome;
  }
  // zip adds to an archive that exists: pack into a fresh file, then put it in place.
  const fs::path target = fs::absolute(*destination);
  const fs::path partial = partialNameFor(target);
  auto packed = HXZipUtils::zipFrom(work.string(), partial.string());
  std::error_code ec;
  // Packing counts as failed when the result is not valid or reports false. In that case the
  // target is untouched, because only the partial file was written.
  if (!packed.valid() || !packed.get()) {
    HXLogError("Failed to zip tmp team info directory: {}", target.string());
    outcome.alert = "Failed to package team information.";
  } else if (fs::rename(partial, target, ec); ec) {
    HXLogError("Failed to zip tmp team info directory: {}: {}", target.string(), ec.message());
    outcome.alert = "Failed to package team information.";
  } else {
    outcome.ok = true;
  }
  // Removes a leftover partial after a failure. After a successful rename nothing is left, and the
  // error is ignored.
  fs::remove(partial, ec);
  removeFolder(work);
  return outcome;
}

TeamFilePackage::Outcome TeamFilePackage::openTeam(const std::string& containerPath, const nlohmann::json& team,
                                                   bool tcp, const ChoosePath& chooseSource) {
  HXLogInfo("open team {}", teamText(team));
  const fs::path work = fs::path(containerPath) / kOpenFolder;
  std::string error = "no container";
  if (containerPath.empty() || !recreateFolder(work, "Failed to remove tmp directory for opening team info", error)) {
    HXLogError("Failed to create tmp directory for opening team info: {}", error);
    return failed("Failed to create directory for extracting team information.");
  }
  // On cancel the function returns with the working folder left in place.
  const std::optional<std::string> source = chooseSource ? chooseSource() : std::nullopt;
  if (!source || source->empty()) {
    Outcome outcome;
    outcome.cancelled = true;
    return outcome;
  }
  // Refuses the whole archive, before writing anything, when it would unpack to more than
  // a team's pictures or an entry would leave the folder.
  const auto contents = HXZipUtils::declaredContents(*source, error);
  if (contents && (contents->bytes > kMaxUnpackedBytes || contents->entries > kMaxEntries)) {
    HXLogError("Failed to extract team info directory: {}: {} entries, {} bytes unpacked", *source, contents->entries,
               contents->bytes);
    removeFolder(work);
    return failed("Failed to extract team information in selected file.");
  }
  // An absent contents means the archive could not be inspected; that case is handled here
  // together with a failed extraction.
  if (!contents || !HXZipUtils::extractNow(*source, work.string())) {
    HXLogError("Failed to extract team info directory: {}", *source);
    removeFolder(work);
    return failed("Failed to extract team information in selected file.");
  }

  const fs::path infoPath = work / kTeamInfoFile;
  std::error_code ec;
  // Examined without following links; a missing teamInfo.json gets its own alert.
  const auto status = fs::symlink_status(infoPath, ec);
  if (status.type() == fs::file_type::not_found) {
    HXLogError("Failed to find teamInfo.json");
    removeFolder(work);
    return failed("Failed to locate important team information in selected file.");
  }
  std::string text;
  int err = 0;
  nlohmann::json teamInfo;
  // Each failing branch leaves teamInfo null, and null is not an object, so the single check below
  // catches every case with its error text.
  if (!fs::is_regular_file(status)) {
    error = "not a file";
  } else if (fs::file_size(infoPath, ec) > kMaxTeamInfoBytes) {
    error = "larger than a team file's information";
  } else if (!DurableFile::read(infoPath, text, err)) {
    error = std::error_code(err, std::generic_category()).message();
  } else {
    teamInfo = JsonParse::parse(text, &error);
    if (!teamInfo.is_discarded() && !teamInfo.is_object()) error = "not a JSON object";
  }
  if (teamInfo.is_discarded() || !teamInfo.is_object()) {
    HXLogError("Failed to load teamInfo.json: {}", error);
    removeFolder(work);
    return failed("Failed to load important team information in selected file.");
  }

  Outcome outcome;
  // The saved fields take the prefix of the team being loaded, so a file saved from team 1 can
  // fill team 2.
  outcome.formData = TeamInfo::toFormData(teamInfo, TeamInfo::prefix(team));
  std::vector<std::string> skipped;
  // Pictures named by the rebuilt data are copied from the unpacked folder into the container.
  // Failures are logged and loading continues.
  for (const std::string& name : TeamInfo::imageFiles(outcome.formData, &skipped)) {
    if (!copyNamedFile(work, containerPath, name, error)) {
      HXLogError("Failed to copy file from tmp directory: {}", error);
    }
  }
  for (const std::string& name : skipped) {
    HXLogError("Failed to copy file from tmp directory: {}: not a picture file name", name);
  }

  const auto load =
      OverlayPageScript::functionCall(tcp ? "loadImportedFormData" : "loadFormWithFormData",
                                      nlohmann::json::array({outcome.formData}));
  // Run in this order: load the data, reload settings and refresh, then tell the form it was
  // updated.
  outcome.scripts = {*load, "cp.settings.loadSettings();cp.refresh();cp.sendEvent('cpUpdate',0);", "formUpdated();"};
  outcome.ok = true;
  return outcome;
}
