#pragma once

// The floating panel: a GTK utility window kept above others on every workspace, which does
// not take the focus when it appears. Geometry goes out in bottom-left screen coordinates
// (platform/panel_geometry.h); the conversion to GDK's top-left coordinates happens only here.

#include <gtk/gtk.h>

#include <functional>
#include <optional>

#include "platform/gtk/settings_file.h"
#include "platform/panel_geometry.h"

namespace vantrel {

class FloatingPanel : public PanelWindow {
 public:
  // Makes the window (not shown yet) with `content` inside, and restores the frame saved in
  // `settings` by an earlier run; from then on a changed frame is saved there, at most once a
  // second (kSaveEveryMs), and a change not saved yet is saved when the panel goes.
  FloatingPanel(const SettingsFile& settings, GtkWidget* content);
  ~FloatingPanel() override;
  FloatingPanel(const FloatingPanel&) = delete;
  FloatingPanel& operator=(const FloatingPanel&) = delete;

  std::optional<Rect> visibleFrame() override;
  Rect frame() override;
  void setFrame(const Rect& frame, bool animate) override;
  bool isKey() override;
  double titleBar() override;
  // Whether the frame came from the settings file (an earlier run's).
  bool restored() const { return restored_; }

  // Shows the panel without activating it.
  void show();
  GtkWindow* window() const { return window_; }

  // Called when monitors are added, removed or resized, and once the window manager's frame
  // around the shown panel is known (it may push the panel's bottom off the screen).
  void onScreenChange(std::function<void()> handler) { screenChanged_ = std::move(handler); }
  // Called when the DJ closes the panel.
  void onClose(std::function<void()> handler) { closed_ = std::move(handler); }

 private:
  static gboolean drawBackground(GtkWidget* widget, cairo_t* cr, gpointer self) noexcept;
  static gboolean configured(GtkWidget* widget, GdkEventConfigure* event, gpointer self) noexcept;
  static gboolean saveFrame(gpointer self) noexcept;
  static void screenChanged(GdkScreen* screen, gpointer self) noexcept;
  static gboolean deleted(GtkWidget* widget, GdkEvent* event, gpointer self) noexcept;

  // The y coordinate that bottom-left y = 0 maps to: the bottom edge of the primary monitor.
  int flipBase() const;

  static constexpr guint kSaveEveryMs = 1000;

  const SettingsFile& settings_;
  GtkWindow* window_;
  guint saveTimer_ = 0;
  std::optional<SavedFrame> saved_;  // the frame the settings file holds
  bool restored_ = false;
  int titleBar_ = 0;  // the window manager's frame height, once known
  gulong screenHandlers_[2] = {0, 0};
  std::function<void()> screenChanged_;
  std::function<void()> closed_;
};

}  // namespace vantrel
