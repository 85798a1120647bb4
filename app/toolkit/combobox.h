#pragma once
// A drop-down list: the user picks one of its items and cannot type a value. ItemIndex -1 leaves
// the box without a selected item.
#include <QComboBox>
#include <string>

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
};

}  // namespace tonvale::toolkit
