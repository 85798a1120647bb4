// SPDX-License-Identifier: MIT
#pragma once
// A peak meter with one bar per channel and a clock. Each Update gives the peak of every channel
// since the last one (0 .. 1 of full scale) and whether it clipped: the bar falls back by 20 dB a
// second when the new peak is lower, the highest peak stays marked for 1.5 s, and a clip lights
// the end of its bar for 1.5 s. The scale runs from -60 to 0 dBFS. Clear empties the meter,
// which then paints nothing. A label: it takes no focus, and its text is the clock, which is
// what a screen reader reads of it.
#include <QLabel>
#include <vector>

namespace tonvale::toolkit {

class TLevelMeter : public QLabel {
  Q_OBJECT

 public:
  explicit TLevelMeter(QWidget* Parent = nullptr);

  // Now is in seconds on any steady clock.
  void Update(const std::vector<float>& Peaks, const std::vector<bool>& Clipped, double Now, const QString& Clock);
  void Clear();

  bool Empty() const { return FBars.empty(); }
  // In dBFS, -60 at the bottom of the scale (for tests and screen readers).
  float Level(size_t Channel) const { return FBars.at(Channel).Level; }
  float Held(size_t Channel) const { return FBars.at(Channel).Held; }
  bool ClipShown(size_t Channel) const { return FBars.at(Channel).ClipUntil > FNow; }
  QString Clock() const { return text(); }

  static constexpr float kFloor = -60.0f;

 protected:
  void paintEvent(QPaintEvent* Event) override;

 private:
  struct TBar {
    float Level = kFloor, Held = kFloor;
    double HeldAt = 0, ClipUntil = 0;
  };
  std::vector<TBar> FBars;
  double FNow = 0, FLast = 0;
};

}  // namespace tonvale::toolkit
