// SPDX-License-Identifier: MIT
#include "toolkit/file_dialog.h"

#include <QFileDialog>
#include <QFileInfo>

namespace tonvale::toolkit {

// Runs Qt's open or save dialog from a stored filter, default extension and file name. NameFilters
// splits the filter at its bars and reads the parts in pairs, description then patterns. Execute
// builds a new dialog each time; a confirmed name replaces FFileName and so preselects folder and
// file in the next run, while a cancelled dialog leaves it as it was.
QStringList NameFilters(const std::string& Filter) {
  const QStringList parts = QString::fromStdString(Filter).split('|');
  QStringList filters;
  for (qsizetype i = 0; i < parts.size(); i += 2) {
    // A closing bar leaves one empty part at the end, which is not a filter; a description there
    // without patterns gets "*".
    if (i + 1 == parts.size() && parts[i].trimmed().isEmpty()) break;
    const QString description = parts[i].trimmed();
    const QString patterns = i + 1 < parts.size() ? parts[i + 1].split(';', Qt::SkipEmptyParts).join(' ') : "*";
    const QString suffix = "(" + patterns + ")";
    // "Sound|*.wav;*.mp3" has the suffix "(*.wav *.mp3)" and becomes "Sound (*.wav *.mp3)".
    filters << (description.endsWith(suffix) ? description : description + " " + suffix);
  }
  return filters;
}

TFileDialog::TFileDialog(TKind Kind, QWidget* Parent) : QObject(Parent), FKind(Kind), FParent(Parent) {}

bool TFileDialog::Execute() {
  QFileDialog dialog(FParent);
  dialog.setObjectName(objectName());
  dialog.setAcceptMode(FKind == fdSave ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(FKind == fdSave ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  dialog.setNameFilters(NameFilters(FFilter));
  // Leading dots are dropped, so ".wav" and "wav" give the same suffix.
  QString ext = QString::fromStdString(FDefaultExt);
  while (ext.startsWith('.')) ext.remove(0, 1);
  dialog.setDefaultSuffix(ext);
  if (!FFileName.empty()) {
    const QFileInfo last(QString::fromStdString(FFileName));
    dialog.setDirectory(last.absolutePath());
    dialog.selectFile(last.fileName());
  }
  if (dialog.exec() != QDialog::Accepted) return false;
  const QStringList files = dialog.selectedFiles();
  if (files.isEmpty()) return false;
  FFileName = files.first().toStdString();
  return true;
}

}  // namespace tonvale::toolkit
