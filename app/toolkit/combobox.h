// SPDX-License-Identifier: MIT
#pragma once
// A drop-down list: the user picks one of its items and cannot type a value. ItemIndex -1 leaves
// the box without a selected item.
#include <QComboBox>
#include <string>
#include <vector>

namespace tonvale::toolkit {

class TComboBox : public QComboBox {
  Q_OBJECT

 public:
  explicit TComboBox(QWidget* Parent = nullptr);

  void Add(const std::string& Item);
  // Index of the first item with exactly this text, or -1.
  int IndexOf(const std::string& Item) const;
  int ItemIndex() const { return currentIndex(); }
  // An index outside the items (-1 among them) leaves the box without a selection.
  void SetItemIndex(int Index);
  // The text of the selected item; false while none is selected.
  bool SelectedText(std::string& Text) const;
  // Replaces the items by Items unless they are the same, keeping the selected item by its text;
  // when it is gone, item 0 is selected.
  void SetItems(const std::vector<std::string>& Items);
  // The tooltip and the accessible description of an item (empty: none); its text stays.
  void SetItemNote(int Index, const std::string& Note);

 signals:
  // The list is about to drop down: a handler may still change the items.
  void PopupAboutToShow();

 protected:
  void showPopup() override;
};

}  // namespace tonvale::toolkit
