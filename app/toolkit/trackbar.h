// SPDX-License-Identifier: MIT
#pragma once
// A horizontal track bar with a single-precision value. A value set outside the range is stored
// as the nearest bound; Change is emitted whenever the stored value changes, by a drag or by the
// program, but not while the layout loads (until Loaded). Values are not snapped to steps: the
// slider shows the nearest whole position.
#include <QSlider>

namespace tonvale::toolkit {

class TTrackBar : public QSlider {
  Q_OBJECT

 public:
  explicit TTrackBar(QWidget* Parent = nullptr);

  float Min() const { return static_cast<float>(minimum()); }
  float Max() const { return static_cast<float>(maximum()); }
  float Value() const { return FValue; }
  void SetValue(float Value);
  // The layout has been loaded: from now on changes are reported.
  void Loaded();
  bool Loading() const { return FLoading; }

 signals:
  void Change();

 private:
  void PositionChanged(int Position);
  float FValue = 0;
  bool FLoading = true;
  bool FMoving = false;
};

}  // namespace tonvale::toolkit
