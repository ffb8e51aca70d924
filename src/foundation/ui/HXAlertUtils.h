// The one way the application asks or tells the operator something in a dialog:
// message alerts (OK, or Confirm and Cancel), text-input alerts and small popovers.
// Any thread may call; each call returns at once and the dialog is built and shown on
// the main (GUI) thread, where every callback also runs. Nothing waits for the
// operator.
#pragma once

#include <functional>
#include <string>

class QWidget;

class HXAlertUtils {
 public:
  using Callback = std::function<void()>;
  using TextCallback = std::function<void(const std::string& text)>;

  HXAlertUtils() = delete;

  // Message alerts. With an owner the alert is modal to the owner's window, without
  // one to the application. Buttons: a single "OK" when `finish` is given or when
  // neither `success` nor `failure` is; otherwise "Confirm" and "Cancel". The first
  // button runs `success`, the second `failure`; `finish` runs after either.
  static void alert(QWidget* owner, const std::string& title);
  static void alert(QWidget* owner, const std::string& title, const std::string& body);
  static void alertSuccess(QWidget* owner, const std::string& title, Callback success);
  static void alert(QWidget* owner, const std::string& title, const std::string& body,
                    Callback success);
  static void alert(QWidget* owner, const std::string& title, const std::string& body,
                    Callback success, Callback failure);
  static void alertFinish(QWidget* owner, const std::string& title, Callback finish);
  static void alertFinish(QWidget* owner, const std::string& title, const std::string& body,
                          Callback finish);
  static void alert(QWidget* owner, const std::string& title, const std::string& body,
                    Callback success, Callback failure, Callback finish);
  // `attributableText`, when not empty, is shown read-only below the texts.
  static void alert(QWidget* owner, const std::string& title, const std::string& body,
                    const std::string& attributableText, Callback success, Callback failure,
                    Callback finish);

  // Text-input alerts: "Save" passes the field's text to `success`, "Cancel" runs
  // `failure`. `input` prefills the field.
  static void textAlert(QWidget* owner, const std::string& title, TextCallback success);
  static void textAlert(QWidget* owner, const std::string& title, const std::string& input,
                        TextCallback success);
  static void textAlert(QWidget* owner, const std::string& title, const std::string& body,
                        const std::string& input, TextCallback success);
  static void textAlert(QWidget* owner, const std::string& title, const std::string& body,
                        const std::string& input, TextCallback success, Callback failure);

  // A small dark popover above `view` with one "OK" button; it closes itself after
  // `expiresSec` seconds when that is above 0. A popover shown before is closed first.
  static void popoverAlert(QWidget* view, const std::string& title, const std::string& body,
                           float expiresSec);
};
