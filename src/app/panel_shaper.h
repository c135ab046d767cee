#pragma once

// The panel shaping the bridge asks for ("size" messages) and start-up runs, over whatever
// window PanelWindow stands for.

#include <optional>

#include "bridge/panel_port.h"
#include "platform/panel_geometry.h"

namespace vantrel {

class PanelShaper : public PanelPort {
 public:
  // `panel` may be null (no panel yet): every call then does nothing. `restored`: its frame is
  // the one the DJ left at the last run (a frame standing away from a shape's own place there
  // was put there by the DJ).
  explicit PanelShaper(PanelWindow* panel, bool restored = false)
      : panel_(panel), restored_(restored) {}

  // Shapes the panel for `mode`: at the shape's own place, or, once the DJ has moved the panel
  // away from it, where the DJ put it.
  void applySize(const std::string& mode) override;
  // Pulls the panel onto its screen; sets no frame when it already fits.
  void keepOnScreen();
  bool movedByDj() const { return moved_; }

 private:
  // Notes whether the DJ has moved the panel since the shaper last set its frame.
  void notePlace(const Rect& visible, const Rect& frame);
  void set(const Rect& frame, bool animate);

  PanelWindow* panel_;
  bool restored_;
  bool decided_ = false;
  bool moved_ = false;
  std::optional<Rect> set_;  // the frame the shaper set last
};

}  // namespace vantrel
