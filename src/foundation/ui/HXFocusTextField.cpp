/*
 * Lets QLineEdit handle focus first, then tells the delegate, when one is set, passing the field
 * itself.
 */
#include "foundation/ui/HXFocusTextField.h"

#include "foundation/ui/HXFocusTextFieldDelegate.h"

void HXFocusTextField::focusInEvent(QFocusEvent* event) {
  QLineEdit::focusInEvent(event);
  if (delegate_) delegate_->textFieldDidGainFocus(*this);
}

void HXFocusTextField::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  if (delegate_) delegate_->textFieldDidLoseFocus(*this);
}
