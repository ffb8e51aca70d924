/*
 * Builds a fixed dark window with the title as heading and notice() as its wrapping body, and logs
 * at construction which part it waits for.
 */
#include "foundation/ui/HXPendingWindowController.h"

#include <QLabel>
#include <QVBoxLayout>

#include "platform/Log.h"

HXPendingWindowController::HXPendingWindowController(std::string windowNibName, std::string title,
                                                     std::string waitsFor, QWidget* parent)
    : HXWindowController(std::move(windowNibName), parent), waitsFor_(std::move(waitsFor)) {
  setWindowTitle(QString::fromStdString(title));
  setStyleSheet("background: rgb(31,31,31);");
  resize(460, 160);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 20, 24, 20);
  auto* heading = new QLabel(QString::fromStdString(title), this);
  heading->setStyleSheet("color: white; font-size: 16px; font-weight: bold;");
  auto* body = new QLabel(QString::fromStdString(notice()), this);
  body->setObjectName("pendingNotice");
  body->setWordWrap(true);
  body->setStyleSheet("color: rgb(200,200,200); font-size: 12px;");
  layout->addWidget(heading);
  layout->addWidget(body, 1);
  HXLogInfo("{} waits for {}", this->windowNibName(), waitsFor_);
}

std::string HXPendingWindowController::notice() const {
  // Example: waitsFor "the overlays" gives "Not available in this version: it comes with the
  // overlays."
  return "Not available in this version: it comes with " + waitsFor_ + ".";
}
