// An operator form page end to end, on a virtual X server with the web engine (see
// WebPageHostUnderXvfb): a package made here is opened into a container, its form page
// loads with the bridge and the shared web files, and a change typed into the form
// reaches a live output page of the same package with the exact data.
#include <gtest/gtest.h>

#include <QPointer>
#include <QVariant>
#include <QWebEngineView>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "foundation/HXSettings.h"
#include "overlays/HXOpenOverlayManagerMessage.h"
#include "overlays/NZOverlayInputUtilities.h"
#include "overlays/OverlayPageScript.h"
#include "overlays/PackageZip.h"
#include "overlays/ui/HXOverlayViewController.h"
#include "overlays/ui/NZOverlay.h"
#include "overlays/ui/NZOverlayPreviewTab.h"
#include "overlays/ui/NZOverlayPreviewTabContainer.h"
#include "overlays/ui/NZOverlayFormTabContainer.h"
#include "overlays/ui/NZOverlayTabView.h"
#include "overlays/ui/WebPageHost.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "support/IsolatedSettings.h"
#include "support/ScopedDataHome.h"
#include "support/TempDir.h"
#include "support/UiEventually.h"

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::seconds kPageDeadline{180};

constexpr const char* kForm = R"HTML(<!doctype html>
<html><head><script src="../Shared/jquery-1.8.3.min.js"></script></head><body>
<input id="home" value="0">
<script>
window.loaded = null;
window.got = [];
function loadFormWithFormData(data) {
  loaded = data;
  if (data.home) $('#home').val(data.home.value);
}
function formUpdated() {
  bridge.formUpdated(JSON.stringify({
    home: {id: 'home', type: 'text', value: $('#home').val(), global: false}, containsGlobals: false}));
}
function cb() { got.push(Array.prototype.slice.call(arguments)); }
$('#home').on('input', formUpdated);
bridge.documentReady();
</script></body></html>)HTML";

constexpr const char* kOverlay = R"HTML(<!doctype html>
<html><body><script>
window.calls = [];
function updateOverlayWithFormData(data, global) { calls.push([data, global === undefined ? null : global]); }
bridge.documentReady();
</script></body></html>)HTML";

std::string readText(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The page's value of a script expression, as JSON text.
std::string evaluateJson(WebPageHost* page, const std::string& expression) {
  std::optional<std::string> result;
  page->evaluate(QString::fromStdString("JSON.stringify(" + expression + ")"),
                 [&](const QVariant& value) { result = value.toString().toStdString(); });
  EXPECT_TRUE(uiUntil([&] { return result.has_value(); }, kPageDeadline));
  return result.value_or("");
}

class NZOverlayFormPage : public ::testing::Test {
 protected:
  void SetUp() override {
    if (qgetenv("QT_QPA_PLATFORM") != "xcb") {
      GTEST_SKIP() << "runs in WebPageHostUnderXvfb";
    }
    NZOverlayInputUtilities::setupUtilityFiles(fs::path(STREVIO_SOURCE_DIR) / "resources" / "overlays" / "shared");
  }

  // The overlay area at 1280x720 output with the form strip, shown.
  struct LiveArea {
    LiveArea(const fs::path& dir, NotificationCenter& center)
        : defaults(dir / "UserDefaults.json"),
          settings(HXSettings::create(isolatedSettingsEnvironment(dir, defaults, center))) {
      settings->setRenderedVideoSize(HXSize(1280, 720));
      formEnv.notificationCenter = &center;
      formEnv.alert = [](const std::string&) {};
      env.notificationCenter = &center;
      env.settings = settings.get();
      env.backingScaleFactor = [] { return 1.0; };
      env.makeFormTabContainer = [this](QWidget* parent) { return new NZOverlayFormTabContainer(formEnv, parent); };
      view = std::make_unique<HXOverlayViewController>(env);
      view->resize(1100, 400);
      view->show();
    }
    UserDefaults defaults;
    std::shared_ptr<HXSettings> settings;
    NZOverlayFormViewTab::Environment formEnv;
    HXOverlayViewController::Environment env;
    std::unique_ptr<HXOverlayViewController> view;
  };

  ScopedDataHome home_;
  TempDir work_;
  NotificationCenter center_;
};

}  // namespace

TEST_F(NZOverlayFormPage, TypedChangeReachesTheLiveOutputPage) {
  const fs::path package = work_.path() / "score.stvo";
  ASSERT_TRUE(makeZip(package, {{"form.html", kForm},
                                {"overlay.html", kOverlay},
                                {"formData.json", R"({"home":{"id":"home","type":"text","value":"7"}})"}}));
  NZOverlayFormViewTab::Environment env;
  env.notificationCenter = &center_;
  std::vector<std::string> alerts;
  env.alert = [&](const std::string& title) { alerts.push_back(title); };
  NZOverlayFormTabContainer strip(env);
  strip.resize(800, 600);
  strip.show();
  strip.openItems({package.string()});
  EXPECT_EQ(alerts, std::vector<std::string>{"Did you know?"});
  EXPECT_EQ(strip.openOverlayPath(), work_.path().string());
  ASSERT_EQ(strip.formTabs().size(), 1u);
  NZOverlayFormViewTab* form = strip.formTabs().front();
  ASSERT_TRUE(uiUntil([&] { return form->isDocumentReady(); }, kPageDeadline));
  const fs::path container = form->userFilePath();

  // The page sees exactly the bridge's operations, none of the tab's own.
  EXPECT_EQ(evaluateJson(form->formWebView(),
                         "['log','documentReady','formUpdated','loadFromJson','updateFromForm','sendCustomEvent',"
                         "'sendLocalData','sendGlobalData','updateOverlayPosition','placeOverlay',"
                         "'fileSelectorOverride','getPath','watchFile','unwatchFile','writeFile','readFile',"
                         "'httpRequest','specialRequest','getSTVVersion','loadStatsDict','refreshStatsDict',"
                         "'pipSourceSelected','pipConfigure','saveTeam','openTeam']"
                         ".filter(function (n) { return typeof bridge[n] !== 'function'; })"),
            "[]");
  EXPECT_EQ(evaluateJson(form->formWebView(),
                         "['tearDownView','saveFormData','setPipSourceDevice','triggerFormUpdate','userFilePath']"
                         ".filter(function (n) { return bridge[n] !== undefined; })"),
            "[]");

  // The saved data reached the page at ready; the shared jQuery served from "../Shared".
  EXPECT_EQ(evaluateJson(form->formWebView(), "loaded.home.value"), "\"7\"");
  EXPECT_EQ(evaluateJson(form->formWebView(), "jQuery.fn.jquery"), "\"1.8.3\"");

  // The output page of the same container, which observes its form's posts itself.
  NZOverlay::Environment pageEnv;
  pageEnv.notificationCenter = &center_;
  NZOverlay overlay(nullptr, form->userFilePath(), std::nullopt, Size2D{}, pageEnv);
  overlay.setForm(form);
  ASSERT_TRUE(uiUntil([&] { return overlay.documentReadyCount() >= 1; }, kPageDeadline));

  form->formWebView()->evaluate(QStringLiteral("$('#home').val('12').trigger('input');"));
  ASSERT_TRUE(uiUntil([&] { return evaluateJson(overlay.fullWebView(), "calls.length") == "1"; }, kPageDeadline));
  const auto expected = nlohmann::json::parse(
      R"({"home":{"id":"home","type":"text","value":"12","global":false},"containsGlobals":false})");
  EXPECT_EQ(nlohmann::json::parse(evaluateJson(overlay.fullWebView(), "calls[0]")),
            nlohmann::json::array({expected, nullptr}));
  EXPECT_EQ(nlohmann::json::parse(readText(container / "formData.json")), expected);

  // Files of the page stay in its data folder; refused requests answer their error.
  form->formWebView()->evaluate(QStringLiteral(
      "bridge.writeFile('hello', 'a.txt'); bridge.readFile('a.txt', 'cb'); bridge.readFile('../form.html', 'cb');"
      "bridge.httpRequest('http://127.0.0.1:9/', 'GET', '[1]', null, 0, 'cb');"
      "bridge.getSTVVersion('cb');"));
  ASSERT_TRUE(uiUntil([&] { return evaluateJson(form->formWebView(), "got.length") == "4"; }, kPageDeadline));
  const auto got = nlohmann::json::parse(evaluateJson(form->formWebView(), "got"));
  EXPECT_EQ(got[0], nlohmann::json::array({"hello"}));
  EXPECT_EQ(got[1], nlohmann::json::array({""}));
  EXPECT_EQ(got[2], nlohmann::json::array({nullptr, -1, nullptr, "Invalid headers.  Must be a JSON dictionary."}));
  EXPECT_EQ(nlohmann::json::parse(got[3][0].get<std::string>()).value("platform", ""), "mac");
  EXPECT_EQ(readText(container / "data" / "a.txt"), "hello");

  // A watched file of the container reports its change.
  std::optional<std::string> changed;
  ScopedObserver watch(center_, center_.addObserver(NZOverlayFormViewTab::kFileChanged, nullptr,
                                                    [&](const Notification& n) {
                                                      changed = n.userInfo().value("filePath", "");
                                                    }));
  const std::string watched = (container / "data" / "a.txt").string();
  form->formWebView()->evaluate(QString::fromStdString("bridge.watchFile('" + watched + "'); bridge.log('watching');"));
  // The watch starts when the page's call has run; the log call after it orders the two.
  ASSERT_TRUE(uiUntil([&] {
    std::ofstream(watched, std::ios::app) << "!";
    return changed.has_value();
  }, kPageDeadline));
  EXPECT_EQ(*changed, watched);

  // Closing the page deletes its own container copy, never the package.
  form->tabViewDidReceiveClose(form->tabView());
  EXPECT_FALSE(fs::exists(container));
  EXPECT_TRUE(fs::exists(package));
}

namespace {

// A form whose update carries global elements (a picked image by name and a text), that
// records what it receives and offers the picture-in-picture function.
constexpr const char* kGlobalForm = R"HTML(<!doctype html>
<html><body><script>
window.loaded = []; window.completed = []; window.pips = [];
function loadFormWithFormData(data) { loaded.push(data); }
function formUpdated() {
  bridge.formUpdated(JSON.stringify({containsGlobals: true,
    logo: {id: 'logo', type: 'imageSelector', value: 'pic.png', global: true},
    team: {id: 'team', type: 'text', value: 'Lions', global: true},
    note: {id: 'note', type: 'text', value: 'local only', global: false}}));
}
function fileSelectorOverrideComplete(id, name) { completed.push([id, name]); }
function updatePipSources(names) { pips.push(names); }
bridge.documentReady();
</script></body></html>)HTML";

// A form that only records what it receives; it has no picture-in-picture function.
constexpr const char* kListeningForm = R"HTML(<!doctype html>
<html><body style="background:#fff"><h3>Listening form</h3><script>
window.loaded = []; window.globals = [];
function loadFormWithFormData(data) { loaded.push(data); }
function updateFormWithGlobalData(text) { globals.push(text); }
function formUpdated() { bridge.formUpdated('{}'); }
bridge.documentReady();
</script></body></html>)HTML";

}  // namespace

TEST_F(NZOverlayFormPage, GlobalElementsReachOtherFormsOnly) {
  const fs::path first = work_.path() / "first.zip";
  const fs::path second = work_.path() / "second.zip";
  ASSERT_TRUE(makeZip(first, {{"form.html", kGlobalForm}, {"overlay.html", kOverlay}}));
  ASSERT_TRUE(makeZip(second, {{"form.html", kListeningForm}, {"overlay.html", kOverlay}}));
  const fs::path picture = work_.path() / "picked.png";
  std::ofstream(picture) << "png bytes";

  NZOverlayFormViewTab::Environment env;
  env.notificationCenter = &center_;
  std::vector<std::string> alerts;
  env.alert = [&](const std::string& title) { alerts.push_back(title); };
  env.openPanel = [&](const NZOverlayFormViewTab::PanelOptions& options,
                      std::function<void(std::vector<std::string>)> done) {
    EXPECT_EQ(options.types, (std::vector<std::string>{"png", "tiff", "jpg", "gif", "jpeg", "bmp"}));
    done({picture.string()});
  };
  NZOverlayFormTabContainer strip(env);
  strip.resize(900, 500);
  strip.show();
  strip.openItems({first.string(), second.string()});
  ASSERT_EQ(strip.formTabs().size(), 2u);
  NZOverlayFormViewTab* sender = strip.formTabs()[0];
  NZOverlayFormViewTab* listener = strip.formTabs()[1];
  ASSERT_TRUE(uiUntil([&] { return sender->isDocumentReady() && listener->isDocumentReady(); }, kPageDeadline));
  EXPECT_EQ(alerts, (std::vector<std::string>{"Did you know?", "Did you know?"}));

  sender->formWebView()->evaluate(QStringLiteral("formUpdated()"));
  const nlohmann::json expected = {
      {"logo",
       {{"id", "logo"},
        {"type", "imageSelector"},
        {"global", true},
        {"value", "file://" + (fs::path(sender->userFilePath()) / "pic.png").lexically_normal().string()}}},
      {"team", {{"id", "team"}, {"type", "text"}, {"value", "Lions"}, {"global", true}}}};
  ASSERT_TRUE(uiUntil([&] {
    const auto loaded = nlohmann::json::parse(evaluateJson(listener->formWebView(), "loaded"));
    return !loaded.empty() && loaded.back() == expected;
  }, kPageDeadline));
  // The sender never receives its own globals; it has the picture-in-picture list (empty).
  for (const auto& data : nlohmann::json::parse(evaluateJson(sender->formWebView(), "loaded")))
    EXPECT_FALSE(data.contains("team"));
  EXPECT_EQ(evaluateJson(sender->formWebView(), "pips[0]"), "[]");

  // A picked image is copied in under a new name; the page is told, then reports again.
  sender->formWebView()->evaluate(QStringLiteral("bridge.fileSelectorOverride('logo'); alert('Hello operator');"));
  ASSERT_TRUE(uiUntil([&] { return evaluateJson(sender->formWebView(), "completed.length") == "1"; }, kPageDeadline));
  const auto completed = nlohmann::json::parse(evaluateJson(sender->formWebView(), "completed[0]"));
  EXPECT_EQ(completed[0], "logo");
  const std::string name = completed[1].get<std::string>();
  EXPECT_EQ(name.size(), 36u + 4u);
  EXPECT_EQ(name.substr(36), ".png");
  EXPECT_EQ(readText(fs::path(sender->userFilePath()) / name), "png bytes");
  ASSERT_TRUE(uiUntil([&] { return alerts.size() == 3; }, kPageDeadline));
  EXPECT_EQ(alerts.back(), "Hello operator");

  if (const char* shot = std::getenv("STREVIO_FORM_TABS_SHOT")) {
    QCoreApplication::processEvents();
    strip.grab().save(QString::fromUtf8(shot));
  }
}

namespace {

// A form of the data-object protocol: it asks for its saved object before it is ready.
constexpr const char* kObjectForm = R"HTML(<!doctype html>
<html><body><script>
window.loaded = [];
function loadFormWithFormData(data) { loaded.push(data); }
bridge.loadFromJson();
bridge.documentReady();
</script></body></html>)HTML";

}  // namespace

TEST_F(NZOverlayFormPage, DataObjectProtocolMergesSavesAndResends) {
  const fs::path package = work_.path() / "object.zip";
  ASSERT_TRUE(makeZip(package, {{"form.html", kObjectForm},
                                {"formData.json", R"({"formData":"{\"home\":{\"value\":\"5\"}}","extra":1})"}}));
  NZOverlayFormViewTab::Environment env;
  env.notificationCenter = &center_;
  env.alert = [](const std::string&) {};
  NZOverlayFormTabContainer strip(env);
  strip.resize(600, 400);
  strip.show();
  std::vector<nlohmann::json> posts;
  ScopedObserver spy(center_, center_.addObserver(NZOverlayFormViewTab::kSourceDataUpdated, nullptr,
                                                  [&](const Notification& n) { posts.push_back(n.userInfo()); }));
  strip.openItems({package.string()});
  ASSERT_EQ(strip.formTabs().size(), 1u);
  NZOverlayFormViewTab* form = strip.formTabs().front();
  ASSERT_TRUE(uiUntil([&] { return form->isDocumentReady(); }, kPageDeadline));
  ASSERT_TRUE(uiUntil([&] { return evaluateJson(form->formWebView(), "loaded.length") == "1"; }, kPageDeadline));
  EXPECT_EQ(evaluateJson(form->formWebView(), "loaded[0]"), R"({"home":{"value":"5"}})");

  // Re-sending a page that holds a data object posts the whole object, pretty-printed.
  posts.clear();
  form->triggerFormUpdate();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].value("global", false), true);
  EXPECT_EQ(posts[0].value("form", uint64_t{0}), form->formId());
  const nlohmann::json object = {{"formData", R"({"home":{"value":"5"}})"}, {"extra", 1}};
  EXPECT_EQ(posts[0].value("formData", ""), object.dump(4));

  // An update merges into the object, saves it compactly and is posted as given.
  posts.clear();
  form->formWebView()->evaluate(QStringLiteral(R"(bridge.updateFromForm('{"score":3,"extra":2}');)"));
  ASSERT_TRUE(uiUntil([&] { return !posts.empty(); }, kPageDeadline));
  EXPECT_EQ(posts[0].value("formData", ""), R"({"score":3,"extra":2})");
  EXPECT_EQ(nlohmann::json::parse(readText(fs::path(form->userFilePath()) / "formData.json")),
            (nlohmann::json{{"formData", R"({"home":{"value":"5"}})"}, {"extra", 2}, {"score", 3}}));

  // While tabs are dragged the page shows as a still.
  form->temporarilyDisableWebView(true);
  EXPECT_FALSE(form->formWebView()->view()->isVisible());
  EXPECT_FALSE(form->pixmap().isNull());
  form->temporarilyDisableWebView(false);
  EXPECT_TRUE(form->formWebView()->view()->isVisible());
  EXPECT_TRUE(form->pixmap().isNull());
}

namespace {

// An output page showing the form's "home" value large in a box at the canvas's
// bottom left, recording the data it gets.
constexpr const char* kScorePage = R"HTML(<!doctype html><html><body style="margin:0;background:transparent">
<div id="score" style="width:200px;height:100px;background:#f00;color:#fff;font:80px sans-serif">0</div><script>
window.calls = [];
function updateOverlayWithFormData(data, global) {
  calls.push(data);
  if (data.home) document.getElementById('score').textContent = data.home.value;
}
bridge.documentReady();
</script></body></html>)HTML";

constexpr const char* kScorePosition =
    R"({"destination": {"location": {"x": "0px", "y": "0px"}, "size": {"w": "200px", "h": "100px"},
        "justification": {"x": "left", "y": "bottom"}}})";

}  // namespace

// The operator's whole road: open a package in the overlay area, place its output page
// from the form, type into the form, and the output page on the program changes.
TEST_F(NZOverlayFormPage, OperatorTypesAndTheLiveOverlayChanges) {
  const fs::path package = work_.path() / "score.stvo";
  ASSERT_TRUE(makeZip(package, {{"form.html", kForm},
                                {"overlay.html", kScorePage},
                                {"position.json", kScorePosition}}));
  LiveArea live(work_.path(), center_);
  HXOverlayViewController& area = *live.view;
  auto* strip = dynamic_cast<NZOverlayFormTabContainer*>(area.formTabContainer());
  ASSERT_NE(strip, nullptr);
  strip->openItems({package.string()});
  ASSERT_EQ(strip->formTabs().size(), 1u);
  NZOverlayFormViewTab* form = strip->formTabs().front();
  ASSERT_TRUE(uiUntil([&] { return form->isDocumentReady(); }, kPageDeadline));

  form->formWebView()->evaluate(QStringLiteral("bridge.placeOverlay('', false);"));
  NZOverlay* overlay = nullptr;
  ASSERT_TRUE(uiUntil([&] {
    for (NZOverlayPreviewTab* tab : area.previewTabContainer()->previewTabs())
      for (NZOverlay* page : tab->overlays())
        if (page->form() == form) overlay = page;
    return overlay != nullptr && overlay->documentReadyCount() >= 2;
  }, kPageDeadline));
  ASSERT_TRUE(uiUntil([&] { return evaluateJson(overlay->fullWebView(), "calls.length") != "0"; }, kPageDeadline));
  ASSERT_TRUE(area.addSelectedOverlaysToActive());
  const QImage before = overlay->fullWebView()->snapshot();

  form->formWebView()->evaluate(QStringLiteral("$('#home').val('12').trigger('input');"));
  ASSERT_TRUE(uiUntil([&] {
    return evaluateJson(overlay->fullWebView(), "document.getElementById('score').textContent") == "\"12\"";
  }, kPageDeadline));
  const auto last = nlohmann::json::parse(evaluateJson(overlay->fullWebView(), "calls[calls.length - 1]"));
  EXPECT_EQ(last, nlohmann::json::parse(
                      R"({"home":{"id":"home","type":"text","value":"12","global":false},"containsGlobals":false})"));
  ASSERT_TRUE(uiUntil([&] { return overlay->fullWebView()->snapshot() != before; }, kPageDeadline));

  // Closing the form closes its output pages too (an on-air page first plays its exit).
  QPointer<NZOverlay> closing(overlay);
  form->tabViewDidReceiveClose(form->tabView());
  EXPECT_TRUE(!closing || closing->pendingDeletion());
}

namespace {

// A score panel form: team fields with a picture, a stand-in for the panel's controller
// that records what it is asked, and the calls a team file and the hot keys reach.
constexpr const char* kTeamForm = R"HTML(<!doctype html>
<html><body><script>
window.loaded = []; window.events = [];
var cp = {settings: {loadSettings: function () { events.push('loadSettings'); }},
          refresh: function () { events.push('refresh'); },
          sendEvent: function (name) { events.push(name); },
          score: {modify: function (team, op, n) { events.push([team, op, n]); }}};
function convertFormDataToJson() {
  return JSON.stringify({'team1-name': {type: 'text', value: 'Hawks'},
                         'team1-logo': {type: 'imageSelectorHidden', value: 'hawks.png'},
                         'team2-name': {type: 'text', value: 'Owls'},
                         'period': {type: 'text', value: 'Set 2'}});
}
function loadFormWithFormData(data) { loaded.push(data); }
function formUpdated() {}
bridge.documentReady();
</script></body></html>)HTML";

}  // namespace

TEST_F(NZOverlayFormPage, TeamFileRoundTripAndSportHotKeysReachTheOpenPage) {
  const fs::path package = work_.path() / "panel.zip";
  ASSERT_TRUE(makeZip(package, {{"form.html", kTeamForm}, {"hawks.png", "hawks picture"}}));
  const fs::path teamFile = work_.path() / "hawks.stvr";
  const fs::path notAZip = work_.path() / "notes.stvr";
  std::ofstream(notAZip) << "not a team file";

  NZOverlayFormViewTab::Environment env;
  env.notificationCenter = &center_;
  std::vector<std::string> alerts;
  env.alert = [&](const std::string& title) { alerts.push_back(title); };
  std::vector<bool> panels;  // true: the save panel
  std::optional<std::string> chosen;
  env.chooseTeamFile = [&](bool save) {
    panels.push_back(save);
    return chosen;
  };
  NZOverlayFormTabContainer strip(env);
  strip.resize(600, 400);
  strip.show();
  strip.openItems({package.string()});
  ASSERT_EQ(strip.formTabs().size(), 1u);
  NZOverlayFormViewTab* form = strip.formTabs().front();
  ASSERT_TRUE(uiUntil([&] { return form->isDocumentReady(); }, kPageDeadline));
  alerts.clear();
  const fs::path container = form->userFilePath();

  // Team one saved through the page's call: the file holds its fields and picture.
  chosen = teamFile.string();
  form->formWebView()->evaluate(QStringLiteral("bridge.saveTeam(1);"));
  ASSERT_TRUE(uiUntil([&] { return fs::exists(teamFile); }, kPageDeadline));
  EXPECT_EQ(panels, std::vector<bool>{true});
  EXPECT_FALSE(fs::exists(container / "tmpTeamSave"));

  // Loaded into team two: the picture comes back and the page runs the load scripts.
  fs::remove(container / "hawks.png");
  form->formWebView()->evaluate(QStringLiteral("bridge.openTeam(2, false);"));
  ASSERT_TRUE(uiUntil([&] { return evaluateJson(form->formWebView(), "events.indexOf('cpUpdate') >= 0") == "true"; },
                      kPageDeadline));
  EXPECT_EQ(nlohmann::json::parse(evaluateJson(form->formWebView(), "loaded[loaded.length - 1]")),
            (nlohmann::json{{"team2-name", {{"type", "text"}, {"value", "Hawks"}}},
                            {"team2-logo", {{"type", "imageSelectorHidden"}, {"value", "hawks.png"}}}}));
  EXPECT_EQ(evaluateJson(form->formWebView(), "events"), R"(["loadSettings","refresh","cpUpdate"])");
  EXPECT_EQ(readText(container / "hawks.png"), "hawks picture");
  EXPECT_TRUE(alerts.empty());

  // A file that is no team package is reported; a closed panel is not.
  struct Case {
    std::optional<std::string> file;
    std::vector<std::string> alerts;
  };
  const std::string loadedBefore = evaluateJson(form->formWebView(), "loaded.length");
  const Case cases[] = {
      {notAZip.string(), {"Failed to extract team information in selected file."}},
      {std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.value_or("cancelled"));
    alerts.clear();
    chosen = c.file;
    const size_t before = panels.size();
    form->formWebView()->evaluate(QStringLiteral("bridge.openTeam(1, false); bridge.log('opened');"));
    ASSERT_TRUE(uiUntil([&] { return panels.size() == before + 1; }, kPageDeadline));
    EXPECT_EQ(alerts, c.alerts);
  }
  EXPECT_EQ(evaluateJson(form->formWebView(), "loaded.length"), loadedBefore);

  // A sport hot key reaches the open page; once it is closed, nothing is left to call.
  center_.post("BasketballHomeThreePoints");
  ASSERT_TRUE(uiUntil([&] {
    return evaluateJson(form->formWebView(), "events[events.length - 1]") == R"(["2","add",3])";
  }, kPageDeadline));
  form->tabViewDidReceiveClose(form->tabView());
  center_.post("BasketballHomeThreePoints");
  EXPECT_TRUE(uiUntil([] { return DispatchQueue::drainMain() == 0; }, kPageDeadline));
}

// The tab's save button keeps the page's data and asks for the overlay library's "Save"
// tab with this overlay preselected, as the library window reads the request.
TEST_F(NZOverlayFormPage, SaveButtonKeepsTheDataAndAsksForTheLibrarySaveTab) {
  const fs::path container = work_.path() / "library" / "7";
  fs::create_directories(container);
  std::ofstream(container / "form.html") << kTeamForm;
  NZOverlayFormViewTab::Environment env;
  env.notificationCenter = &center_;
  env.alert = [](const std::string&) {};
  NZOverlayFormTabContainer strip(env);
  strip.resize(600, 400);
  strip.show();
  OverlayOpenInstance instance;
  instance.id = 7;
  instance.index = 4;
  instance.containerPath = container.string() + "/";
  center_.post("AddOverlay", std::make_shared<OverlayOpenInstance>(instance));
  ASSERT_EQ(strip.formTabs().size(), 1u);
  NZOverlayFormViewTab* form = strip.formTabs().front();
  form->setUp();
  ASSERT_TRUE(uiUntil([&] { return form->isDocumentReady(); }, kPageDeadline));

  std::shared_ptr<HXOpenOverlayManagerMessage> message;
  ScopedObserver spy(center_, center_.addObserver(HXOpenOverlayManagerMessage::kShowOverlayManager, nullptr,
                                                  [&](const Notification& n) {
                                                    message = std::static_pointer_cast<HXOpenOverlayManagerMessage>(
                                                        n.object());
                                                  }));
  form->tabViewDidReceiveSave(form->tabView());
  ASSERT_TRUE(uiUntil([&] { return message != nullptr; }, kPageDeadline));
  EXPECT_EQ(message->overlayType, "Overlay");
  EXPECT_EQ(message->tabType, 3);
  EXPECT_EQ(message->index, 4);
  EXPECT_EQ(nlohmann::json::parse(readText(container / "formData.json")).value("period", nlohmann::json())["value"],
            "Set 2");
}

namespace {

// A form with one local and one global element that records the other forms' global data.
constexpr const char* kRoutingForm = R"HTML(<!doctype html>
<html><body><script>
window.globals = [];
window.data = {home: {id: 'home', type: 'text', value: '3', global: false},
               team: {id: 'team', type: 'text', value: 'Lions', global: true}, containsGlobals: true};
function loadFormWithFormData(d) {}
function updateFormWithGlobalData(text) { globals.push(text); }
function formUpdated() { bridge.formUpdated(JSON.stringify(data)); }
bridge.documentReady();
</script></body></html>)HTML";

// An output page that records every call the system makes into it.
constexpr const char* kRecordingPage = R"HTML(<!doctype html>
<html><body><script>
window.calls = [];
function updateOverlayWithFormData(d, g) { calls.push(['form', d, g === undefined ? null : g]); }
function updateLocalData(d) { calls.push(['local', d]); }
function updateGlobalData(d) { calls.push(['global', d]); }
function triggerEvent(name, d) { calls.push(['event', name, d]); }
function fileChanged() { calls.push(['file']); }
bridge.documentReady();
</script></body></html>)HTML";

bool contains(const nlohmann::json& calls, const nlohmann::json& call) {
  return std::find(calls.begin(), calls.end(), call) != calls.end();
}

nlohmann::json ofKind(const nlohmann::json& calls, const std::string& kind) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& call : calls)
    if (call[0] == kind) out.push_back(call);
  return out;
}

}  // namespace

// Each way a form reaches its output pages, in both copies of the page: the form's own
// pages get everything it sends, a page of another package only what is global.
TEST_F(NZOverlayFormPage, FormPostsReachTheLivePagesTheyAreMeantFor) {
  const fs::path first = work_.path() / "first.zip";
  const fs::path second = work_.path() / "second.zip";
  ASSERT_TRUE(makeZip(first, {{"form.html", kRoutingForm},
                              {"overlay.html", kRecordingPage},
                              {"position.json", kScorePosition}}));
  ASSERT_TRUE(makeZip(second, {{"form.html", kListeningForm},
                               {"overlay.html", kRecordingPage},
                               {"position.json", kScorePosition}}));
  LiveArea live(work_.path(), center_);
  HXOverlayViewController& area = *live.view;
  auto* strip = dynamic_cast<NZOverlayFormTabContainer*>(area.formTabContainer());
  ASSERT_NE(strip, nullptr);
  strip->openItems({first.string(), second.string()});
  ASSERT_EQ(strip->formTabs().size(), 2u);
  NZOverlayFormViewTab* sender = strip->formTabs()[0];
  NZOverlayFormViewTab* other = strip->formTabs()[1];
  ASSERT_TRUE(uiUntil([&] { return sender->isDocumentReady() && other->isDocumentReady(); }, kPageDeadline));

  const auto pageOf = [&](NZOverlayFormViewTab* form) -> NZOverlay* {
    for (NZOverlayPreviewTab* tab : area.previewTabContainer()->previewTabs())
      for (NZOverlay* page : tab->overlays())
        if (page->form() == form) return page;
    return nullptr;
  };
  for (NZOverlayFormViewTab* form : {sender, other}) {
    form->formWebView()->evaluate(QStringLiteral("bridge.placeOverlay('', false);"));
    ASSERT_TRUE(uiUntil([&] { return pageOf(form) != nullptr && pageOf(form)->documentReadyCount() >= 2; },
                        kPageDeadline));
  }
  NZOverlay* own = pageOf(sender);
  NZOverlay* foreign = pageOf(other);
  ASSERT_NE(own->previewWebView(), nullptr);
  const Rect2D foreignFrame = foreign->overlayFrame();
  // The sender's page goes on air.
  for (NZOverlayPreviewTab* tab : area.previewTabContainer()->previewTabs())
    if (std::find(tab->overlays().begin(), tab->overlays().end(), own) != tab->overlays().end())
      area.previewTabContainer()->setFocusToTab(tab);
  ASSERT_TRUE(area.addSelectedOverlaysToActive());
  ASSERT_TRUE(uiUntil([&] { return own->isActive(); }, kPageDeadline));

  // The last post is a global one: once it is in every copy, so is everything before it.
  const auto callsIn = [&](WebPageHost* page) { return nlohmann::json::parse(evaluateJson(page, "calls")); };
  const auto untilEnd = [&](WebPageHost* page) {
    return uiUntil([&] { return contains(callsIn(page), {"global", {{"end", true}}}); }, kPageDeadline);
  };
  const std::string position =
      R"({"destination": {"location": {"x": "100px", "y": "50px"}, "size": {"w": "300px", "h": "150px"},)"
      R"( "justification": {"x": "left", "y": "bottom"}}})";
  sender->formWebView()->evaluate(QString::fromStdString(
      "bridge.sendLocalData('{\"a\":1}');"
      "bridge.sendGlobalData('{\"g\":2}');"
      "bridge.sendCustomEvent('score', 'it\\'s \"x\"');"
      "bridge.updateOverlayPosition(" + OverlayPageScript::stringLiteral(position) + ");"
      "data.home.value = '4'; formUpdated();"
      "bridge.sendGlobalData('{\"end\":true}');"));
  for (WebPageHost* page : {own->fullWebView(), own->previewWebView(), foreign->fullWebView(),
                            foreign->previewWebView()})
    ASSERT_TRUE(untilEnd(page));

  const nlohmann::json whole = {{"home", {{"id", "home"}, {"type", "text"}, {"value", "4"}, {"global", false}}},
                                {"team", {{"id", "team"}, {"type", "text"}, {"value", "Lions"}, {"global", true}}},
                                {"containsGlobals", true}};
  const nlohmann::json globalsOnly = {{"team", whole["team"]}};
  for (WebPageHost* page : {own->fullWebView(), own->previewWebView()}) {
    const auto calls = callsIn(page);
    EXPECT_EQ(ofKind(calls, "local"), nlohmann::json::parse(R"([["local", {"a": 1}]])"));
    EXPECT_TRUE(contains(calls, {"global", {{"g", 2}}}));
    EXPECT_TRUE(contains(calls, {"event", "score", "it's \"x\""}));
    EXPECT_TRUE(contains(calls, {"form", whole, nullptr}));
  }
  for (WebPageHost* page : {foreign->fullWebView(), foreign->previewWebView()}) {
    const auto calls = callsIn(page);
    EXPECT_EQ(ofKind(calls, "local"), nlohmann::json::array());
    EXPECT_TRUE(contains(calls, {"global", {{"g", 2}}}));
    EXPECT_TRUE(contains(calls, {"event", "score", "it's \"x\""}));
    EXPECT_TRUE(contains(calls, {"form", globalsOnly, true}));
    // Of the other package's data it sees the global elements only.
    for (const auto& call : ofKind(calls, "form")) EXPECT_FALSE(call[1].contains("home")) << call.dump();
  }
  // The other form page gets the global data as text; the sender never its own.
  EXPECT_TRUE(contains(nlohmann::json::parse(evaluateJson(other->formWebView(), "globals")), "{\"g\":2}"));
  EXPECT_EQ(evaluateJson(sender->formWebView(), "globals"), "[]");
  // Only the sender's page moves.
  EXPECT_EQ(own->overlayFrame(), Rect2D::make(100, 50, 300, 150));
  EXPECT_EQ(foreign->overlayFrame(), foreignFrame);

  // A file the sender's page watches: its change reaches the output pages.
  const std::string watched = (fs::path(sender->userFilePath()) / "data" / "clock.txt").string();
  sender->formWebView()->evaluate(QString::fromStdString(
      "bridge.writeFile('0', 'clock.txt'); bridge.watchFile(" + OverlayPageScript::stringLiteral(watched) + ");"));
  ASSERT_TRUE(uiUntil([&] {
    if (fs::exists(watched)) std::ofstream(watched, std::ios::app) << "1";
    return !ofKind(callsIn(own->fullWebView()), "file").empty() &&
           !ofKind(callsIn(own->previewWebView()), "file").empty();
  }, kPageDeadline));
}
