// A floating window showing one of the cloud platform's broadcast pages (create, edit or
// finish). The signed-in session's cookies for the page's host go into the window's own
// in-memory profile. Each finished page load asks the cloud client which broadcast the
// page names (its "NZ-Broadcast-id" answer header, which a web view cannot read); once a
// submitted form's next page is in, the window closes itself. Closing, by the operator
// or in code, reloads the service's broadcasts once and selects that broadcast.
// GUI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "destinations/HXBroadcastEditWindows.h"
#include "foundation/ui/HXWindowController.h"

class HXBroadcastEditPage;
class HXTessaryStreamingService;
class QWebEngineCertificateError;
class QWebEngineProfile;
class QWebEngineView;

class HXBroadcastEditWindowController : public HXWindowController {
  Q_OBJECT

 public:
  using Kind = HXBroadcastEditWindows::Kind;
  // Told once when the window closes (the owner lets it go then).
  using Closing = std::function<void(HXBroadcastEditWindowController*)>;

  HXBroadcastEditWindowController(Kind kind, std::string broadcastURL, std::weak_ptr<HXTessaryStreamingService> service,
                                  Closing closing = nullptr, QWidget* parent = nullptr);
  ~HXBroadcastEditWindowController() override;

  // "Create New Broadcast", "Edit Broadcast - <title>", "Finish Broadcast - <title>".
  static std::string titleFor(Kind kind, const std::string& broadcastTitle);

  // Builds the web view, hands over the session and loads the page.
  void windowDidLoad();

  Kind kind() const { return kind_; }
  const std::string& broadcastURL() const { return broadcastURL_; }
  bool formSubmitted() const { return formSubmitted_; }
  std::optional<int64_t> broadcastIdentifier() const { return broadcastIdentifier_; }
  QWebEngineView* webView() const { return webView_; }
  // Page loads whose broadcast identifier has been read.
  int pagesRead() const { return pagesRead_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void navigationFinished(bool ok);
  void identifierRead(uint64_t load, int64_t identifier);
  void certificateError(const QWebEngineCertificateError& error);
  void handOverSession();

  const Kind kind_;
  const std::string broadcastURL_;
  std::weak_ptr<HXTessaryStreamingService> service_;
  Closing closing_;
  std::string caFile_;
  bool formSubmitted_ = false;
  bool closed_ = false;
  std::optional<int64_t> broadcastIdentifier_;
  uint64_t loads_ = 0;  // the identifier of an older load than the last is dropped
  int pagesRead_ = 0;
  QWebEngineProfile* profile_ = nullptr;
  HXBroadcastEditPage* page_ = nullptr;
  QWebEngineView* webView_ = nullptr;
};
