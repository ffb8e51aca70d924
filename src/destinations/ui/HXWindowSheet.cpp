/*
 * Presents a sheet either through a process-wide presenter or as a window-modal warning box that
 * deletes itself when closed. The presenter is kept in a function-local static, so it exists from
 * first use. The answer callback runs later, once the box finishes, with a code counted from
 * kFirstButton.
 */
#include "destinations/ui/HXWindowSheet.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>

namespace {
HXWindowSheet::Presenter& installed() {
  static HXWindowSheet::Presenter presenter;
  return presenter;
}
}  // namespace

void HXWindowSheet::setPresenter(Presenter presenter) { installed() = std::move(presenter); }

void HXWindowSheet::present(QWidget* window, Answer answer) const {
  // An empty presenter tests false, so setting it back to empty restores the box.
  if (installed()) return installed()(window, *this, std::move(answer));
  auto* box = new QMessageBox(QMessageBox::Warning, QString("Strevio"), QString::fromStdString(message),
                              QMessageBox::NoButton, window);
  box->setAttribute(Qt::WA_DeleteOnClose);
  if (!information.empty()) box->setInformativeText(QString::fromStdString(information));
  const std::vector<std::string> titles = buttons.empty() ? std::vector<std::string>{"OK"} : buttons;
  std::vector<QAbstractButton*> made;
  for (size_t i = 0; i < titles.size(); ++i)
    made.push_back(box->addButton(QString::fromStdString(titles[i]),
                                  i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole));
  box->setWindowModality(Qt::WindowModal);
  QObject::connect(box, &QMessageBox::finished, box, [box, made, answer = std::move(answer)](int) {
    // If none of the made buttons was clicked, the answer is kSecondButton; otherwise the button's
    // index is added, so the third of three titles answers 1002.
    int response = kSecondButton;
    for (size_t i = 0; i < made.size(); ++i)
      if (box->clickedButton() == made[i]) response = kFirstButton + static_cast<int>(i);
    if (answer) answer(response);
  });
  // open returns at once, and the answer arrives through the finished signal.
  box->open();
}
