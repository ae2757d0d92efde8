#pragma once
// Image buttons: one frame of a vertical strip of five frames from the image cache, chosen by the
// button's state (0 normal, 1 pointer over it, 2 pressed; frames 3 and 4 unused). Drawn at full
// opacity when enabled and at 90/255 when disabled, with a dotted focus rectangle while focused.
#include "HyperlinkControl.h"

class TShrStaticBitmapButton : public TBitmapHyperlink {
 public:
  static constexpr int StripFrames = 5;
  static constexpr int DisabledOpacity = 90;

  // frameHeight 0: the image's height divided by five.
  explicit TShrStaticBitmapButton(std::uint32_t image = 0, int frameHeight = 0);

  bool StripMode = true;
  int FrameHeight() const { return FFrameHeight; }
  void SetFrameHeight(int height);
  // The frame drawn for the current state.
  int CurrentFrame() const;

  void Paint(QPainter& painter) override;
  QAccessible::Role AccessibleRole() const override { return QAccessible::Button; }

 protected:
  QSize ImageSize() const override;

 private:
  int FFrameHeight = 0;
};
