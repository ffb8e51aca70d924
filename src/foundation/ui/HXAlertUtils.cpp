/*
 * Funnels every overload into one full alert or textAlert, which copy their arguments into a job
 * queued on the application's thread and build the dialog only there. The owner travels as a
 * QPointer, so a widget deleted before the job runs leaves the dialog unparented and
 * application-modal. Each dialog deletes itself on close and reports the choice through its
 * finished signal, whose slot runs the callbacks on the GUI thread; popovers go to HXAlertPopover
 * with no completion.
 */
#include "foundation/ui/HXAlertUtils.h"

#include <QApplication>
#include <QGridLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/ui/HXAlertPopover.h"
#include "platform/Log.h"

namespace {

// Runs `work` on the GUI thread (queued, also when already there, so the caller never
// waits on a dialog).
void onMainThread(std::function<void()> work) {
  QCoreApplication* app = QCoreApplication::instance();
  // Without an application object there is no GUI thread to post to, so the alert is logged and
  // dropped.
  if (!app) {
    HXLogError("Alert dropped: no application object");
    return;
  }
  QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}

QString qs(const std::string& s) { return QString::fromStdString(s); }

// The dialog's parent and modality for an owner (which may be gone by now).
QWidget* prepare(QDialog* dialog, const QPointer<QWidget>& owner) {
  // The dialog deletes itself once closed; window modality needs an owner still alive when the job
  // runs.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(owner ? Qt::WindowModal : Qt::ApplicationModal);
  return owner ? owner->window() : nullptr;
}

// open() makes a dialog window-modal; without an owner it is application-modal.
void showModal(QDialog* dialog, const QPointer<QWidget>& owner) {
  // show() on an application-modal dialog still blocks the other windows but returns at once, like
  // open().
  if (owner)
    dialog->open();
  else
    dialog->show();
}

}  // namespace

void HXAlertUtils::alert(QWidget* owner, const std::string& title) {
  // Every shorter overload ends in the full alert with empty attributable text and unset
  // callbacks.
  alert(owner, title, {}, {}, nullptr, nullptr, nullptr);
}
void HXAlertUtils::alert(QWidget* owner, const std::string& title, const std::string& body) {
  alert(owner, title, body, {}, nullptr, nullptr, nullptr);
}
void HXAlertUtils::alertSuccess(QWidget* owner, const std::string& title, Callback success) {
  alert(owner, title, {}, {}, std::move(success), nullptr, nullptr);
}
void HXAlertUtils::alert(QWidget* owner, const std::string& title, const std::string& body,
                         Callback success) {
  alert(owner, title, body, {}, std::move(success), nullptr, nullptr);
}
void HXAlertUtils::alert(QWidget* owner, const std::string& title, const std::string& body,
                         Callback success, Callback failure) {
  alert(owner, title, body, {}, std::move(success), std::move(failure), nullptr);
}
void HXAlertUtils::alertFinish(QWidget* owner, const std::string& title, Callback finish) {
  alert(owner, title, {}, {}, nullptr, nullptr, std::move(finish));
}
void HXAlertUtils::alertFinish(QWidget* owner, const std::string& title, const std::string& body,
                               Callback finish) {
  alert(owner, title, body, {}, nullptr, nullptr, std::move(finish));
}
void HXAlertUtils::alert(QWidget* owner, const std::string& title, const std::string& body,
                         Callback success, Callback failure, Callback finish) {
  alert(owner, title, body, {}, std::move(success), std::move(failure), std::move(finish));
}

void HXAlertUtils::alert(QWidget* owner, const std::string& title, const std::string& body,
                         const std::string& attributableText, Callback success, Callback failure,
                         Callback finish) {
  QPointer<QWidget> guardedOwner(owner);
  // [=] copies the strings and callbacks, so the caller's arguments may go out of scope at once.
  onMainThread([=] {
    auto* box = new QMessageBox();
    // Reparenting with the box's own window flags keeps it a separate window over the owner's
    // window rather than a child widget.
    if (QWidget* parent = prepare(box, guardedOwner)) box->setParent(parent, box->windowFlags());
    box->setText(qs(title));
    box->setInformativeText(qs(body));
    // Example: only finish, or no callback, gives OK; success alone gives Confirm and Cancel;
    // success with finish gives OK, which runs success then finish.
    const bool single = finish || (!success && !failure);
    QAbstractButton* first = box->addButton(single ? "OK" : "Confirm", QMessageBox::AcceptRole);
    QAbstractButton* second = single ? nullptr : box->addButton("Cancel", QMessageBox::RejectRole);
    box->setDefaultButton(qobject_cast<QPushButton*>(first));
    // Escape clicks Cancel when present, else OK, so with one button Escape also runs success.
    box->setEscapeButton(second ? second : first);
    if (!attributableText.empty()) {
      auto* field = new QLineEdit(qs(attributableText), box);
      field->setReadOnly(true);
      field->setFrame(false);
      field->setStyleSheet("background: transparent;");
      field->setFixedWidth(200);
      // Adds the field as a full-width row under the existing rows; if the layout is not a grid,
      // the field stays out of the layout.
      if (auto* grid = qobject_cast<QGridLayout*>(box->layout()))
        grid->addWidget(field, grid->rowCount(), 0, 1, grid->columnCount());
    }
    HXLogInfo("Alert: [{}] [{}]", title, body);
    QObject::connect(box, &QMessageBox::finished, box, [=](int) {
      QAbstractButton* clicked = box->clickedButton();
      // A close that clicked neither button runs only finish.
      if (clicked == first) {
        if (success) success();
      } else if (second && clicked == second) {
        if (failure) failure();
      }
      if (finish) finish();
    });
    showModal(box, guardedOwner);
  });
}

// Missing body or input is passed as empty; the two-string overload takes its second string as
// input, not body.
void HXAlertUtils::textAlert(QWidget* owner, const std::string& title, TextCallback success) {
  textAlert(owner, title, {}, {}, std::move(success), nullptr);
}
void HXAlertUtils::textAlert(QWidget* owner, const std::string& title, const std::string& input,
                             TextCallback success) {
  textAlert(owner, title, {}, input, std::move(success), nullptr);
}
void HXAlertUtils::textAlert(QWidget* owner, const std::string& title, const std::string& body,
                             const std::string& input, TextCallback success) {
  textAlert(owner, title, body, input, std::move(success), nullptr);
}

void HXAlertUtils::textAlert(QWidget* owner, const std::string& title, const std::string& body,
                             const std::string& input, TextCallback success, Callback failure) {
  QPointer<QWidget> guardedOwner(owner);
  onMainThread([=] {
    auto* dialog = new QInputDialog();
    if (QWidget* parent = prepare(dialog, guardedOwner))
      dialog->setParent(parent, dialog->windowFlags());
    dialog->setWindowTitle(qs(title));
    // Example: title Rename with body Max 20 labels the field Rename, a blank line, then Max 20.
    dialog->setLabelText(body.empty() ? qs(title) : qs(title + "\n\n" + body));
    dialog->setInputMode(QInputDialog::TextInput);
    dialog->setTextValue(qs(input));
    dialog->setOkButtonText("Save");
    dialog->setCancelButtonText("Cancel");
    HXLogInfo("Input Alert: [{}] [{}]", title, body);
    QObject::connect(dialog, &QInputDialog::finished, dialog, [=](int result) {
      // Any other end, whether Cancel, Escape or closing the window, runs failure if set.
      if (result == QDialog::Accepted) {
        if (success) success(dialog->textValue().toStdString());
      } else if (failure) {
        failure();
      }
    });
    showModal(dialog, guardedOwner);
  });
}

void HXAlertUtils::popoverAlert(QWidget* view, const std::string& title, const std::string& body,
                                float expiresSec) {
  HXLogInfo("Popover Alert: [{}] [{}]", title, body);
  // The anchor may be deleted before the job runs, in which case a null view is passed.
  QPointer<QWidget> anchor(view);
  // Empty buttons give the popover's single OK; the empty completion means nothing is called back.
  onMainThread([=] { HXAlertPopover::runAsPopoverForView(anchor.data(), {title, body, {}}, {}, expiresSec); });
}
