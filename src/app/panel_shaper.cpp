#include "app/panel_shaper.h"

namespace vantrel {

void PanelShaper::applySize(const std::string& mode) {
  if (!panel_) return;
  const auto visible = panel_->visibleFrame();
  if (!visible) return;
  panel_->setFrame(vantrel::applySize(mode, *visible, panel_->frame()), true);
}

void PanelShaper::keepOnScreen() {
  if (!panel_) return;
  const auto visible = panel_->visibleFrame();
  if (!visible) return;
  if (const auto fitted = vantrel::keepOnScreen(*visible, panel_->frame())) {
    panel_->setFrame(*fitted, false);
  }
}

}  // namespace vantrel
