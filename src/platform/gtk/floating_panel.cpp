#include "platform/gtk/floating_panel.h"

#include <cmath>
#include <vector>

namespace vantrel {
namespace {

// The panel's colour behind the transparent page: calibrated RGB (0.02, 0.004, 0.05).
constexpr double kBackground[3] = {0.02, 0.004, 0.05};

// The panel's monitor. Once the window exists, the one it is on; before that (start-up shapes
// the panel before it is shown) the one its requested frame, the saved one, lies on, so a panel
// saved on a second screen is measured against that screen. Else the primary, else the first.
GdkMonitor* monitorOf(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  GdkMonitor* monitor = nullptr;
  if (gdk) {
    monitor = gdk_display_get_monitor_at_window(display, gdk);
  } else {
    int x = 0, y = 0, w = 0, h = 0;
    gtk_window_get_position(window, &x, &y);  // the requested position while unrealised
    gtk_window_get_size(window, &w, &h);
    std::vector<Rect> screens;
    const int n = gdk_display_get_n_monitors(display);
    for (int i = 0; i < n; ++i) {
      GdkRectangle g;
      gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &g);
      screens.push_back({double(g.x), double(g.y), double(g.width), double(g.height)});
    }
    // Overlap does not depend on which way y grows, so GDK's coordinates serve as they are.
    if (const auto i = screenOf({double(x), double(y), double(w), double(h)}, screens)) {
      monitor = gdk_display_get_monitor(display, int(*i));
    }
  }
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) {
    monitor = gdk_display_get_monitor(display, 0);
  }
  return monitor;
}

// The window manager's frame around the content, when it draws one.
void decoration(GtkWindow* window, int* extraWidth, int* extraHeight) {
  *extraWidth = *extraHeight = 0;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (!gdk || !gtk_widget_get_mapped(GTK_WIDGET(window))) return;
  GdkRectangle outer;
  gdk_window_get_frame_extents(gdk, &outer);
  int w = 0, h = 0;
  gtk_window_get_size(window, &w, &h);
  *extraWidth = std::max(0, outer.width - w);
  *extraHeight = std::max(0, outer.height - h);
}

}  // namespace

FloatingPanel::FloatingPanel(const SettingsFile& settings, GtkWidget* content)
    : settings_(settings), window_(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL))) {
  g_object_ref_sink(window_);
  gtk_window_set_title(window_, "Vantrel");
  gtk_window_set_type_hint(window_, GDK_WINDOW_TYPE_HINT_UTILITY);
  gtk_window_set_keep_above(window_, TRUE);
  gtk_window_stick(window_);  // every workspace
  // Showing the panel must not pull the focus away from Serato; clicks still reach the page.
  gtk_window_set_focus_on_map(window_, FALSE);
  GdkGeometry hints{};
  hints.min_width = 320;
  hints.min_height = 200;
  gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_widget_set_app_paintable(GTK_WIDGET(window_), TRUE);
  g_signal_connect(window_, "draw", G_CALLBACK(drawBackground), this);
  gtk_container_add(GTK_CONTAINER(window_), content);

  // First shape: content rectangle (60, 120) 420 x 620 from the bottom left, as a fresh panel
  // has it.
  gtk_window_set_default_size(window_, 420, 620);
  gtk_window_move(window_, 60, flipBase() - 120 - 620);
  saved_ = settings_.panelFrame();
  restored_ = saved_.has_value();
  if (saved_) {
    gtk_window_resize(window_, saved_->width, saved_->height);
    gtk_window_move(window_, saved_->x, saved_->y);
  }

  g_signal_connect(window_, "configure-event", G_CALLBACK(configured), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(deleted), this);
  GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window_));
  screenHandlers_[0] =
      g_signal_connect(screen, "monitors-changed", G_CALLBACK(screenChanged), this);
  screenHandlers_[1] = g_signal_connect(screen, "size-changed", G_CALLBACK(screenChanged), this);
}

FloatingPanel::~FloatingPanel() {
  // A move or resize in the last moments before quitting is saved all the same.
  if (saveTimer_) {
    g_source_remove(saveTimer_);
    saveFrame(this);
  }
  GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window_));
  for (gulong id : screenHandlers_) {
    if (id) g_signal_handler_disconnect(screen, id);
  }
  g_signal_handlers_disconnect_by_data(window_, this);
  gtk_widget_destroy(GTK_WIDGET(window_));
  g_object_unref(window_);
}

int FloatingPanel::flipBase() const {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  if (!primary && gdk_display_get_n_monitors(display) > 0) {
    primary = gdk_display_get_monitor(display, 0);
  }
  if (!primary) return 0;
  GdkRectangle g;
  gdk_monitor_get_geometry(primary, &g);
  return g.y + g.height;
}

std::optional<Rect> FloatingPanel::visibleFrame() {
  GdkMonitor* monitor = monitorOf(window_);
  if (!monitor) return std::nullopt;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  return Rect{double(area.x), double(flipBase() - (area.y + area.height)), double(area.width),
              double(area.height)};
}

Rect FloatingPanel::frame() {
  int x = 0, y = 0, w = 0, h = 0, dw = 0, dh = 0;
  gtk_window_get_position(window_, &x, &y);
  gtk_window_get_size(window_, &w, &h);
  decoration(window_, &dw, &dh);
  w += dw;
  h += dh;
  return Rect{double(x), double(flipBase() - (y + h)), double(w), double(h)};
}

void FloatingPanel::setFrame(const Rect& frame, bool) {
  int dw = 0, dh = 0;
  decoration(window_, &dw, &dh);
  const int x = int(std::lround(frame.x));
  const int w = int(std::lround(frame.width));
  const int h = int(std::lround(frame.height));
  const int y = flipBase() - int(std::lround(frame.y)) - h;
  gtk_window_resize(window_, std::max(1, w - dw), std::max(1, h - dh));
  gtk_window_move(window_, x, y);
}

bool FloatingPanel::isKey() { return gtk_window_is_active(window_); }

double FloatingPanel::titleBar() {
  int dw = 0, dh = 0;
  decoration(window_, &dw, &dh);
  return dh;
}

void FloatingPanel::show() { gtk_widget_show_all(GTK_WIDGET(window_)); }

gboolean FloatingPanel::drawBackground(GtkWidget*, cairo_t* cr, gpointer) noexcept {
  cairo_set_source_rgb(cr, kBackground[0], kBackground[1], kBackground[2]);
  cairo_paint(cr);
  return FALSE;  // the web view draws on top
}

gboolean FloatingPanel::configured(GtkWidget*, GdkEventConfigure*, gpointer data) noexcept {
  auto* self = static_cast<FloatingPanel*>(data);
  // A drag sends a stream of configure events: the frame they end on within a second is saved
  // at the end of that second, so the file is written at most once a second.
  if (!self->saveTimer_) self->saveTimer_ = g_timeout_add(kSaveEveryMs, saveFrame, self);
  // The frame the window manager drew once the panel was shown: a panel shaped before that,
  // its bottom now a title bar lower, is pulled back on screen.
  int dw = 0, dh = 0;
  decoration(self->window_, &dw, &dh);
  if (dh != self->titleBar_) {
    self->titleBar_ = dh;
    screenChanged(nullptr, self);
  }
  return FALSE;
}

gboolean FloatingPanel::saveFrame(gpointer data) noexcept {
  auto* self = static_cast<FloatingPanel*>(data);
  self->saveTimer_ = 0;
  int x = 0, y = 0, w = 0, h = 0;
  gtk_window_get_position(self->window_, &x, &y);
  gtk_window_get_size(self->window_, &w, &h);
  // Configure events come for restacking and focus too: an unchanged frame writes nothing.
  const SavedFrame frame{x, y, w, h};
  if (frame != self->saved_ && self->settings_.savePanelFrame(frame)) self->saved_ = frame;
  return G_SOURCE_REMOVE;
}

void FloatingPanel::screenChanged(GdkScreen*, gpointer data) noexcept {
  auto* self = static_cast<FloatingPanel*>(data);
  try {
    if (self->screenChanged_) self->screenChanged_();
  } catch (...) {
  }
}

gboolean FloatingPanel::deleted(GtkWidget*, GdkEvent*, gpointer data) noexcept {
  auto* self = static_cast<FloatingPanel*>(data);
  try {
    if (self->closed_) self->closed_();
  } catch (...) {
  }
  return TRUE;  // the owner decides; the window stays until the program ends
}

}  // namespace vantrel
