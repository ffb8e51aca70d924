// The HotKeys pane of the preferences window: chooses the mapping in force among the
// built-in and custom hot key mappings, and creates, edits and deletes custom ones (a
// title and a function for each of F1 to F12). Every change goes through the hot key
// manager. GUI thread only.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/HXHotKeyMapping.h"
#include "foundation/ui/HXPreferencesPane.h"
#include "foundation/ui/HXViewController.h"

class HXHotKeyManager;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class HXHotKeyViewController : public HXViewController, public HXPreferencesPane {
  Q_OBJECT

 public:
  // Shows an alert on the pane's window (title, informative text).
  using Alert = std::function<void(const std::string& title, const std::string& body)>;

  // `manager` null: the shared hot key manager. `alert` empty: a sheet on the window.
  explicit HXHotKeyViewController(HXHotKeyManager* manager = nullptr, Alert alert = {}, QWidget* parent = nullptr);
  ~HXHotKeyViewController() override;

  std::string identifier() const override { return "HotKeys"; }
  std::string toolbarItemImage() const override { return "noun_Hot_1133183_000000"; }
  std::string toolbarItemLabel() const override { return "HotKeys"; }
  void viewWillAppear() override { reloadMappings(); }
  void viewDidDisappear() override {}
  QWidget* view() override { return this; }

  void newPressed();
  void editPressed();
  void deletePressed();
  void cancelPressed();
  void savePressed();
  // Re-reads the manager's mappings and selection into the controls.
  void reloadMappings();

  const std::optional<HXHotKeyMapping>& editMapping() const { return editMapping_; }
  QLineEdit* titleTextField() const { return titleTextField_; }
  QComboBox* mappingChooser() const { return mappingChooser_; }
  // The function chooser of key F(index + 1).
  QComboBox* functionChooser(int index) const { return functionChoosers_.at(static_cast<std::size_t>(index)); }
  QPushButton* newButton() const { return newButton_; }
  QPushButton* editButton() const { return editButton_; }
  QPushButton* deleteButton() const { return deleteButton_; }
  QPushButton* cancelButton() const { return cancelButton_; }
  QPushButton* saveButton() const { return saveButton_; }

 private:
  HXHotKeyManager& manager() const;
  void showMapping(const HXHotKeyMapping& mapping);
  void updateEnabledState();
  void chooseMapping(int index);
  void chooseFunction(int key, int functionIndex);

  HXHotKeyManager* manager_;
  Alert alert_;
  std::optional<HXHotKeyMapping> editMapping_;
  bool reloading_ = false;
  QComboBox* mappingChooser_ = nullptr;
  QLineEdit* titleTextField_ = nullptr;
  QLabel* stateLabel_ = nullptr;
  std::array<QComboBox*, HXHotKeyMapping::kKeyCount> functionChoosers_{};
  QPushButton* newButton_ = nullptr;
  QPushButton* editButton_ = nullptr;
  QPushButton* deleteButton_ = nullptr;
  QPushButton* cancelButton_ = nullptr;
  QPushButton* saveButton_ = nullptr;
};
