// The object a form page reaches as "bridge": exactly the calls a form page may make,
// forwarded to its form tab. Arguments arrive as the page gave them (a left-out one is
// undefined or null). Nothing else of the tab is visible to the page. Main thread; the
// tab owns it.
#pragma once

#include <QJsonValue>
#include <QObject>

class NZOverlayFormViewTab;

class NZOverlayFormBridge : public QObject {
  Q_OBJECT

 public:
  explicit NZOverlayFormBridge(NZOverlayFormViewTab* tab);

 public slots:
  void log(const QJsonValue& message);
  void documentReady();
  void formUpdated(const QJsonValue& formData);
  void loadFromJson();
  void updateFromForm(const QJsonValue& json);
  void sendCustomEvent(const QJsonValue& eventName, const QJsonValue& data);
  void sendLocalData(const QJsonValue& data);
  void sendGlobalData(const QJsonValue& data);
  void updateOverlayPosition(const QJsonValue& position);
  void placeOverlay(const QJsonValue& name, const QJsonValue& toCurrentTab);
  void fileSelectorOverride(const QJsonValue& elementId);
  void getPath(const QJsonValue& allowedTypes, const QJsonValue& allowMultiple, const QJsonValue& allowFiles,
               const QJsonValue& allowFolders, const QJsonValue& callback);
  void watchFile(const QJsonValue& path);
  void unwatchFile();
  void writeFile(const QJsonValue& data, const QJsonValue& fileName);
  void readFile(const QJsonValue& fileName, const QJsonValue& callback);
  void httpRequest(const QJsonValue& url, const QJsonValue& method, const QJsonValue& headers, const QJsonValue& body,
                   const QJsonValue& timeoutMs, const QJsonValue& callback);
  void specialRequest(const QJsonValue& request, const QJsonValue& info, const QJsonValue& params,
                      const QJsonValue& callback);
  void getSTVVersion(const QJsonValue& callback);
  void loadStatsDict();
  void refreshStatsDict();
  void pipSourceSelected(const QJsonValue& sourceName);
  void pipConfigure();
  void saveTeam(const QJsonValue& team);
  void openTeam(const QJsonValue& team, const QJsonValue& tcp);

 private:
  NZOverlayFormViewTab* tab_;
};
