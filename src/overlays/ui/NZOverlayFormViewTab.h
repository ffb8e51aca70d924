// The operator's form page of one open overlay: a tab of the form tab strip showing
// "form.html" of its container with the form bridge, keeping the page's data in
// "formData.json" and spreading every change to the output pages and the other forms
// through "NZONotificationWebViewSourceDataUpdated". It also names its tab, binds one
// picture-in-picture source, watches one file for its page and answers the page's
// requests. In notifications "form" is the posting form's `formId()` (null for
// scoreboard sources). Main thread.
#pragma once

#include <QImage>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "overlays/FormPageSpecialRequest.h"
#include "overlays/OverlayOpenInstance.h"
#include "overlays/ui/NZOverlayFormProtocol.h"
#include "overlays/ui/NZOverlayTabContentView.h"
#include "platform/Geometry.h"
#include "platform/NotificationCenter.h"

class FormFileWatch;
class FormPageHTTPClient;
class HXBaseDevice;
class HXOverlayDownloadManager;
class HXPipManager;
class NZOverlayFormBridge;
class SportHotKeyObserver;
class WebPageHost;

class NZOverlayFormViewTab : public NZOverlayTabContentView, public NZOverlayFormProtocol {
  Q_OBJECT

 public:
  static constexpr const char* kSourceDataUpdated = "NZONotificationWebViewSourceDataUpdated";
  static constexpr const char* kCustomEventTriggered = "NZONotificationWebViewCustomEventTriggered";
  static constexpr const char* kFileChanged = "NZONotificationWebViewFileChanged";
  static constexpr const char* kSendLocalData = "sendLocalData";
  static constexpr const char* kSendGlobalData = "sendGlobalData";
  static constexpr const char* kUpdateOverlayPosition = "updateOverlayPosition";
  static constexpr const char* kOverlayInstanceUploaded = "OverlayInstanceUploaded";
  static constexpr const char* kShowOverlayManager = "ShowOverlayManager";
  static constexpr const char* kShowPipWindow = "ShowPipWindow";
  static constexpr const char* kFileProblem = "There was a problem with the file you selected.  Please try again.";

  struct PanelOptions {
    std::vector<std::string> types;  // extensions; empty: every type
    bool allowMultiple = false;
    bool allowFiles = true;
    bool allowFolders = false;
  };
  using OpenPanel = std::function<void(const PanelOptions&, std::function<void(std::vector<std::string>)>)>;

  struct Environment {
    NotificationCenter* notificationCenter = nullptr;  // null: the default center
    HXOverlayDownloadManager* odm = nullptr;           // library overlays; outlives the tab
    std::shared_ptr<HXPipManager> pipManager;          // null: no picture-in-picture sources
    // The title of the instance's overlay; empty: the instance's name or "Overlay".
    std::function<std::string(const OverlayOpenInstance&)> overlayTitle;
    FormPageSpecialRequest::Services socialServices;  // empty: no social media service
    std::function<nlohmann::json()> statsDict;        // empty or null result: no statistics
    std::function<std::string()> buildVersion;        // empty: HXSettings' build
    OpenPanel openPanel;                               // empty: a file dialog on the tab's window
    // Opens an output page of this form (none: the default page); empty: in a preview tab
    // of the tab's overlay area.
    std::function<void(NZOverlayFormViewTab*, std::optional<std::string> fileName, bool toCurrentTab)> placeOverlay;
    // Closes every output page of this form; empty: those of the tab's overlay area.
    std::function<void(NZOverlayFormViewTab*)> closePreviewsWithForm;
    // Alerts; empty: the shared alert presenter.
    std::function<void(const std::string& title)> alert;
    // The team file panel (saving or opening): the chosen path, none when cancelled;
    // empty: a file dialog on the tab's window in the documents folder.
    std::function<std::optional<std::string>(bool save)> chooseTeamFile;
  };

  // A library overlay: its container is the instance's.
  NZOverlayFormViewTab(const QRect& frame, OverlayOpenInstance instance, NZOverlayTabContentViewDelegate* delegate,
                       Environment environment, QWidget* parent = nullptr);
  // A folder or package opened by the operator: the page owns its container.
  NZOverlayFormViewTab(const QRect& frame, std::string containerPath, Environment environment,
                       QWidget* parent = nullptr);
  ~NZOverlayFormViewTab() override;

  // --- NZOverlayFormProtocol
  uint64_t formId() const override { return formId_; }
  std::string userFilePath() const override { return userFilePath_; }
  std::string instanceName() const override;
  std::string overlayTitle() const override;

  const std::optional<OverlayOpenInstance>& instance() const { return instance_; }
  WebPageHost* formWebView() const { return formWebView_.get(); }
  bool isDocumentReady() const { return isDocumentReady_; }
  // For picture-in-picture sources, which keep their form weakly.
  std::weak_ptr<NZOverlayFormViewTab> weakSelf() const { return self_; }

  // Loads the page (runs once, when the tab is first shown; tests may call it).
  void setUp();
  void setTabName(bool force);
  void triggerFormUpdate();
  // Every form page of the strip re-sends its data.
  void triggerAllFormUpdates();
  void updateFormWithFormData(const std::string& formData);
  void saveFormData(const std::string& text);
  void setPipSourceDevice(std::shared_ptr<HXBaseDevice> device);
  std::shared_ptr<HXBaseDevice> pipSourceDevice() const { return pipSourceDevice_; }
  Rect2D pipRect() const { return pipRect_; }
  void setPipRect(Rect2D rect);
  bool isPipActive() const { return isPipActive_; }
  void setIsPipActive(bool active);
  void updatePipSources();
  void formSizeDidChange(QSize size);
  // While tabs are dragged: a still of the page in place of the live view (true), or the
  // live view back (false).
  void temporarilyDisableWebView(bool disable);
  // The page as shown, at the view's own resolution; null without a page.
  QImage getOverlayImage() const;
  // Ends the page and releases its container (deleted now for a page that owns it).
  void tearDownView();

  void tabViewDidReceiveClose(NZOverlayTabView* tabView) override;
  void tabViewDidReceiveSave(NZOverlayTabView* tabView) override;
  void tabViewDidReceiveFocus(NZOverlayTabView* tabView) override;
  void tabDidChangeTitle(NZOverlayTabView* tabView) override;

  // --- The page's calls (through the bridge).
  void pageLog(const std::string& message);
  void documentReady();
  void formUpdated(const std::string& formData);
  void loadFromJson();
  void updateFromForm(const std::string& json);
  void sendCustomEvent(const std::string& eventName, const std::optional<std::string>& data);
  void sendData(bool global, const std::optional<std::string>& data);
  void updateOverlayPosition(const std::string& position);
  void placeOverlay(const std::optional<std::string>& name, bool toCurrentTab);
  void fileSelectorOverride(const std::string& elementId);
  void getPath(const std::optional<std::string>& allowedTypes, bool allowMultiple, bool allowFiles, bool allowFolders,
               const std::string& callback);
  void watchFile(const std::string& path);
  void unwatchFile();
  void writeFile(const std::string& data, const std::string& fileName);
  void readFile(const std::string& fileName, const std::string& callback);
  void httpRequest(const std::optional<std::string>& url, const std::optional<std::string>& method,
                   const std::optional<std::string>& headers, const std::optional<std::string>& body,
                   int64_t timeoutMs, const std::optional<std::string>& callback);
  void specialRequest(const std::optional<std::string>& request, const std::optional<std::string>& info,
                      const std::optional<std::string>& params, const std::optional<std::string>& callback);
  void getSTVVersion(const std::string& callback);
  void loadStatsDict();
  void pipSourceSelected(const std::string& sourceName);
  void pipConfigure();
  void saveTeam(const std::string& team);
  void openTeam(const std::string& team, bool tcp);

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 signals:
  // The picture-in-picture source changed (the preview frames show its name).
  void pipSourceDeviceChanged();

 private:
  void init();
  NotificationCenter& center() const;
  void post(const char* name, nlohmann::json userInfo);
  void evaluate(const std::string& script);
  // Calls the page's global function `name` (a plain identifier path) with the arguments.
  void callBack(const std::string& name, const nlohmann::json& arguments);
  void onSourceDataUpdated(const Notification& notification);
  void onGlobalData(const Notification& notification);
  void alert(const std::string& title);
  // Copies an image the operator picked into the container under a new name; none
  // (logged, the operator told) when it cannot be copied.
  std::optional<std::string> copyPickedImage(const std::string& picked);
  // The file input's chooser: a modal image panel; the copy's path, or nothing.
  QStringList chooseImageForInput();
  // A path the page may watch: inside its container, or one the operator picked.
  bool mayWatch(const std::string& path) const;
  std::optional<std::string> chooseTeamFile(bool save);

  const uint64_t formId_;
  Environment env_;
  std::shared_ptr<NZOverlayFormViewTab> self_;  // no-op deleter; weak copies expire with the tab
  std::optional<OverlayOpenInstance> instance_;
  std::string userFilePath_;
  bool ownsContainer_ = false;
  bool setUpDone_ = false;
  bool tornDown_ = false;
  bool isDocumentReady_ = false;
  std::optional<std::string> savedTextToLoad_;
  std::optional<nlohmann::json> formData_;
  std::shared_ptr<HXBaseDevice> pipSourceDevice_;
  Rect2D pipRect_ = Rect2D::make(720, 405, 480, 270);
  bool isPipActive_ = false;
  std::set<std::string> pickedPaths_;  // canonical paths the operator chose for this page
  NZOverlayFormBridge* bridge_ = nullptr;  // child of this
  FormFileWatch* fileWatch_ = nullptr;     // child of this
  std::unique_ptr<FormPageHTTPClient> http_;
  std::unique_ptr<FormPageSpecialRequest> special_;
  std::unique_ptr<WebPageHost> formWebView_;  // goes before the widget's children
  std::vector<ScopedObserver> observers_;
  std::unique_ptr<SportHotKeyObserver> sportHotKeys_;  // while the page is open
  uint64_t pipSourcesToken_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
