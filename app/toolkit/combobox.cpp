// SPDX-License-Identifier: MIT
#include "toolkit/combobox.h"

namespace tonvale::toolkit {

// A non-editable Qt drop-down list with std::string items, in which index -1 means that nothing is
// selected. Text is matched exactly and with case, both in lookups and when SetItems carries the
// selection over to a new list.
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

void TComboBox::SetItems(const std::vector<std::string>& Items) {
  bool same = static_cast<int>(Items.size()) == count();
  for (int i = 0; same && i < count(); ++i) same = itemText(i).toStdString() == Items[static_cast<size_t>(i)];
  // An unchanged list is left alone, so a box without a selection keeps none.
  if (same) return;
  const QString selected = currentIndex() >= 0 ? currentText() : QString();
  const bool hadSelection = currentIndex() >= 0;
  clear();
  for (const std::string& item : Items) Add(item);
  const int kept = hadSelection ? findText(selected, Qt::MatchExactly | Qt::MatchCaseSensitive) : -1;
  // After a change, a box that had no selection also gets item 0; with no items, SetItemIndex
  // turns the 0 into -1.
  SetItemIndex(kept >= 0 ? kept : 0);
}

void TComboBox::SetItemNote(int Index, const std::string& Note) {
  const QVariant note = Note.empty() ? QVariant() : QVariant(QString::fromStdString(Note));
  setItemData(Index, note, Qt::ToolTipRole);
  setItemData(Index, note, Qt::AccessibleDescriptionRole);
}

void TComboBox::showPopup() {
  // Emitted before the base class opens the list, so that items changed by a directly connected
  // handler are the ones shown.
  emit PopupAboutToShow();
  QComboBox::showPopup();
}

}  // namespace tonvale::toolkit
