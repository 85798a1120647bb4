// SPDX-License-Identifier: MIT
#include "toolkit/level_meter.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace tonvale::toolkit {

namespace {

// Keeps a falling level, a held peak and a clip light for each channel and paints them as bars
// beside a clock. Update converts linear peaks to decibels, ages the bars by the time since the
// previous call and requests a repaint. paintEvent only draws that state and measures clip lights
// against the Now of the last Update, so the picture stands still between updates.
constexpr float kFallPerSecond = 20.0f;
constexpr double kHoldSeconds = 1.5;
constexpr int kClockWidth = 64;

// A peak of 1 gives 0 dB and 0.5 about -6; zero has no finite logarithm and is sorted out first,
// and peaks below 0.001 stay at kFloor.
float Decibels(float Peak) { return Peak > 0 ? std::max(TLevelMeter::kFloor, 20.0f * std::log10(Peak)) : TLevelMeter::kFloor; }

}  // namespace

TLevelMeter::TLevelMeter(QWidget* Parent) : QLabel(Parent) { setFocusPolicy(Qt::NoFocus); }

void TLevelMeter::Update(const std::vector<float>& Peaks, const std::vector<bool>& Clipped, double Now,
                         const QString& Clock) {
  if (FBars.size() != Peaks.size()) {
    FBars.assign(Peaks.size(), TBar{});
    // New bars start with no time elapsed, whatever the clock reads.
    FLast = Now;
  }
  // 0.1 s since the last call lowers a bar by 2 dB; a clock that went back counts as no time,
  // since a negative fall would raise the bars.
  const float fall = kFallPerSecond * static_cast<float>(std::max(0.0, Now - FLast));
  for (size_t c = 0; c < FBars.size(); ++c) {
    TBar& b = FBars[c];
    b.Level = std::max(Decibels(Peaks[c]), std::max(kFloor, b.Level - fall));
    // A level that reaches the mark moves it and restarts its hold time; otherwise the mark drops
    // to the current level once the hold has run out.
    if (b.Level >= b.Held || Now - b.HeldAt > kHoldSeconds) {
      b.Held = b.Level;
      b.HeldAt = Now;
    }
    if (c < Clipped.size() && Clipped[c]) b.ClipUntil = Now + kHoldSeconds;
  }
  FNow = FLast = Now;
  setText(Clock);
  update();
}

void TLevelMeter::Clear() {
  if (FBars.empty() && text().isEmpty()) return;
  FBars.clear();
  setText("");
  update();
}

// Bars stacked in the left part, the clock at the right; a clip lights the bar's last pixels.
void TLevelMeter::paintEvent(QPaintEvent*) {
  if (FBars.empty()) return;
  QPainter p(this);
  const int barsWidth = width() - kClockWidth - 8;
  const int gap = 2;
  const int barHeight = std::max(3, (height() - gap * static_cast<int>(FBars.size() - 1)) / static_cast<int>(FBars.size()));
  // Maps kFloor to 0 and 0 dB to barsWidth - 6, which leaves the track's last pixels to the clip
  // light: with barsWidth 126, -12 dB falls at 48 / 60 * 120 = 96.
  const auto x = [&](float Db) { return static_cast<int>((Db - kFloor) / -kFloor * (barsWidth - 6)); };
  for (size_t c = 0; c < FBars.size(); ++c) {
    const TBar& b = FBars[c];
    const QRect track(0, static_cast<int>(c) * (barHeight + gap), barsWidth, barHeight);
    p.fillRect(track, palette().color(QPalette::Base).darker(110));
    const int level = x(b.Level);
    const int warn = x(-12.0f), high = x(-3.0f);
    p.fillRect(QRect(track.left(), track.top(), std::min(level, warn), barHeight), QColor(60, 170, 80));
    if (level > warn) p.fillRect(QRect(track.left() + warn, track.top(), std::min(level, high) - warn, barHeight), QColor(220, 190, 40));
    if (level > high) p.fillRect(QRect(track.left() + high, track.top(), level - high, barHeight), QColor(230, 120, 30));
    if (b.Held > kFloor) p.fillRect(QRect(track.left() + x(b.Held), track.top(), 2, barHeight), palette().color(QPalette::WindowText));
    p.fillRect(QRect(track.right() - 4, track.top(), 5, barHeight), b.ClipUntil > FNow ? QColor(220, 30, 30) : palette().color(QPalette::Mid));
  }
  p.setPen(palette().color(QPalette::WindowText));
  p.drawText(QRect(width() - kClockWidth, 0, kClockWidth, height()), Qt::AlignRight | Qt::AlignVCenter, text());
}

}  // namespace tonvale::toolkit
