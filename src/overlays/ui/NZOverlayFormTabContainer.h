// The form tab strip of the overlay area: one operator form page per open overlay. It
// opens library overlays announced by "AddOverlay" and folders or package files the
// operator picks in the open dialog (each into a container of its own), and re-sends
// every form's data on request. Main thread.
#pragma once

#include <QSize>

#include <optional>
#include <string>
#include <vector>

#include "overlays/OverlayPackageOpener.h"
#include "overlays/ui/HXOverlayContainerViewController.h"
#include "overlays/ui/NZOverlayFormViewTab.h"
#include "platform/NotificationCenter.h"

class QLabel;

class NZOverlayFormTabContainer : public HXOverlayContainerViewController {
  Q_OBJECT

 public:
  static constexpr const char* kAddOverlay = "AddOverlay";
  static constexpr const char* kShowOverlayManager = "ShowOverlayManager";

  // `environment` is handed to every form page it creates.
  explicit NZOverlayFormTabContainer(NZOverlayFormViewTab::Environment environment, QWidget* parent = nullptr);
  ~NZOverlayFormTabContainer() override;

  // The open dialog (folders and "zip", "stvo", "stvot" files, several at once).
  void showAddFormViewDialog();
  // Opens the chosen items in order: a container and a form page each; failures and
  // hints are shown as alerts.
  void openItems(const std::vector<std::string>& paths);
  NZOverlayFormViewTab* addOverlayViewWithPath(const std::string& containerPath);
  NZOverlayFormViewTab* addOverlay(const OverlayOpenInstance& instance);
  NZOverlayFormViewTab* focusedFormTab() const;
  std::vector<NZOverlayFormViewTab*> formTabs() const;
  void triggerAllFormUpdates();
  void formSizeDidChange();
  const std::optional<std::string>& openOverlayPath() const { return openOverlayPath_; }
  void addFormButtonClicked() override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  // Keeps the empty-area hint over the tab contents and shown only while no form is open.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  NotificationCenter& center() const;
  void showAlert(const OverlayPackageOpener::Alert& alert);
  QRect tabFrame() const;
  void updateEmptyHint();

  NZOverlayFormViewTab::Environment env_;
  std::optional<std::string> openOverlayPath_;
  ScopedObserver addOverlayObserver_;
  QLabel* emptyHint_ = nullptr;
};
