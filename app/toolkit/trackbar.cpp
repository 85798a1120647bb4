// SPDX-License-Identifier: MIT
#include "toolkit/trackbar.h"

#include <algorithm>
#include <cmath>

namespace tonvale::toolkit {

// Keeps a float value beside the slider's whole position: drags arrive through valueChanged, a
// program's value goes out through setValue, and FMoving and FLoading decide which of these are
// stored and reported.
TTrackBar::TTrackBar(QWidget* Parent) : QSlider(Qt::Horizontal, Parent) {
  connect(this, &QSlider::valueChanged, this, &TTrackBar::PositionChanged);
}

void TTrackBar::SetValue(float Value) {
  // NaN has no nearest bound; it is taken as the minimum.
  const float v = std::isnan(Value) ? Min() : std::clamp(Value, Min(), Max());
  if (v == FValue) return;
  FValue = v;
  // setValue emits valueChanged before it returns; without the flag a value of 2.6 would come back
  // as 3 and lose its fraction.
  FMoving = true;
  setValue(static_cast<int>(std::lround(v)));
  FMoving = false;
  if (!FLoading) emit Change();
}

void TTrackBar::Loaded() {
  FValue = static_cast<float>(value());
  FLoading = false;
}

void TTrackBar::PositionChanged(int Position) {
  if (FMoving) return;
  if (FLoading) {
    FValue = static_cast<float>(Position);
    return;
  }
  SetValue(static_cast<float>(Position));
}

}  // namespace tonvale::toolkit
