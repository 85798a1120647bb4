#include "toolkit/combobox.h"

namespace tonvale::toolkit {

TComboBox::TComboBox(QWidget* Parent) : QComboBox(Parent) { setEditable(false); }

void TComboBox::Add(const std::string& Item) { addItem(QString::fromStdString(Item)); }

int TComboBox::IndexOf(const std::string& Item) const {
  return findText(QString::fromStdString(Item), Qt::MatchExactly | Qt::MatchCaseSensitive);
}

void TComboBox::SetItemIndex(int Index) { setCurrentIndex(Index >= 0 && Index < count() ? Index : -1); }

bool TComboBox::SelectedText(std::string& Text) const {
  if (currentIndex() < 0) return false;
  Text = currentText().toStdString();
  return true;
}

}  // namespace tonvale::toolkit
