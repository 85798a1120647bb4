// SPDX-License-Identifier: MIT
#pragma once
// Open and save file dialogs. Execute returns true when the user confirmed a file, whose full
// name FileName then holds. The filter is given as pairs "Description|pattern[;pattern]|..."
// and shown as Qt's name filters; DefaultExt is appended to a name typed without one.
#include <QObject>
#include <QStringList>
#include <string>

class QWidget;

namespace tonvale::toolkit {

// "Wave files (*.wav)|*.wav" -> {"Wave files (*.wav)"}; a description that does not already end
// with its patterns in brackets gets them appended.
QStringList NameFilters(const std::string& Filter);

class TFileDialog : public QObject {
  Q_OBJECT

 public:
  enum TKind { fdOpen, fdSave };
  TFileDialog(TKind Kind, QWidget* Parent);

  const std::string& Filter() const { return FFilter; }
  void SetFilter(const std::string& Value) { FFilter = Value; }
  const std::string& DefaultExt() const { return FDefaultExt; }
  void SetDefaultExt(const std::string& Value) { FDefaultExt = Value; }
  const std::string& FileName() const { return FFileName; }
  void SetFileName(const std::string& Value) { FFileName = Value; }

  // Runs the dialog modally; the dialog widget is named after this object.
  bool Execute();

 private:
  TKind FKind;
  QWidget* FParent;
  std::string FFilter, FDefaultExt, FFileName;
};

}  // namespace tonvale::toolkit
