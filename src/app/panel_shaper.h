#pragma once

// The panel shaping the bridge asks for ("size" messages) and start-up runs, over whatever
// window PanelWindow stands for.

#include "platform/panel_geometry.h"
#include "platform/panel_port.h"

namespace vantrel {

class PanelShaper : public PanelPort {
 public:
  // `panel` may be null (no panel yet): every call then does nothing.
  explicit PanelShaper(PanelWindow* panel) : panel_(panel) {}

  void applySize(const std::string& mode) override;
  // Pulls the panel onto its screen; sets no frame when it already fits.
  void keepOnScreen();

 private:
  PanelWindow* panel_;
};

}  // namespace vantrel
