#include "app/panel_shaper.h"

#include <cmath>

namespace vantrel {

void PanelShaper::notePlace(const Rect& visible, const Rect& frame) {
  if (!decided_) {
    decided_ = true;
    moved_ = restored_ && !atOwnPlace(visible, frame);
    return;
  }
  // The top left corner: a title bar that appears once the panel is shown changes the frame's
  // height and bottom edge, not that corner.
  if (set_ && (std::abs(frame.x - set_->x) > 2 || std::abs(frame.maxY() - set_->maxY()) > 2)) {
    moved_ = !atOwnPlace(visible, frame);
  }
}

void PanelShaper::set(const Rect& frame, bool animate) {
  panel_->setFrame(frame, animate);
  set_ = frame;
}

void PanelShaper::applySize(const std::string& mode) {
  if (!panel_) return;
  const auto visible = panel_->visibleFrame();
  if (!visible) return;
  const Rect frame = panel_->frame();
  notePlace(*visible, frame);
  set(vantrel::applySize(mode, *visible, frame, moved_, panel_->titleBar()), true);
}

void PanelShaper::keepOnScreen() {
  if (!panel_) return;
  const auto visible = panel_->visibleFrame();
  if (!visible) return;
  const Rect frame = panel_->frame();
  notePlace(*visible, frame);
  if (const auto fitted = vantrel::keepOnScreen(*visible, frame)) set(*fitted, false);
}

}  // namespace vantrel
