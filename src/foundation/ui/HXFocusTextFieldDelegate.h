// Optional listener of an HXFocusTextField: told when the field becomes active for
// typing and when its editing ends. GUI thread only.
#pragma once

class HXFocusTextField;

class HXFocusTextFieldDelegate {
 public:
  virtual ~HXFocusTextFieldDelegate() = default;
  virtual void textFieldDidGainFocus(HXFocusTextField&) {}
  virtual void textFieldDidLoseFocus(HXFocusTextField&) {}
};
