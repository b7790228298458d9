// A count on the whole screen of a Wayland desktop that goes up every 20 ms, as sixteen bars, white
// for a set bit and black for a clear one, the lowest bit on the left: the same clock as the X11
// puppet's, so that a recording's frames can be mapped back to when the screen showed them.
//
// usage: wayland_clock SECONDS
// Prints "ready" once the first count is on the screen, then, at the end, one line per count:
// the count and the steady clock's microseconds when it was drawn.

#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

struct Count {
  unsigned value = 0;
  unsigned drawn = 0;  // the counts drawn so far
  bool ready = false;
  Clock::duration length{};
  Clock::time_point end;
  GtkWidget* area = nullptr;
  std::string lines;
};

gboolean draw(GtkWidget* widget, cairo_t* cr, gpointer data) {
  const auto& count = *static_cast<Count*>(data);
  const int width = gtk_widget_get_allocated_width(widget);
  const int height = gtk_widget_get_allocated_height(widget);
  for (int bar = 0; bar < 16; ++bar) {
    const double grey = ((count.value >> bar) & 1U) != 0 ? 1.0 : 0.0;
    cairo_set_source_rgb(cr, grey, grey, grey);
    const int left = bar * width / 16;
    cairo_rectangle(cr, left, 0, (bar + 1) * width / 16 - left, height);
    cairo_fill(cr);
  }
  return FALSE;
}

// After a frame is handed to the desktop: the count it showed is on the screen.
void painted(GdkFrameClock*, gpointer data) {
  auto& count = *static_cast<Count*>(data);
  const auto now = Clock::now();
  if (!count.ready) {
    count.ready = true;
    std::puts("ready");
    std::fflush(stdout);
    count.end = now + count.length;
  }
  if (count.drawn <= count.value) {
    count.lines += std::to_string(count.value) + " " +
                   std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count()) +
                   "\n";
    count.drawn = count.value + 1;
  }
}

gboolean tick(gpointer data) {
  auto& count = *static_cast<Count*>(data);
  if (!count.ready) return G_SOURCE_CONTINUE;
  if (Clock::now() >= count.end) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  ++count.value;
  gtk_widget_queue_draw(count.area);
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  gtk_init(nullptr, nullptr);
  Count count;
  count.length = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::atof(argv[1])));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  count.area = gtk_drawing_area_new();
  gtk_container_add(GTK_CONTAINER(window), count.area);
  g_signal_connect(count.area, "draw", G_CALLBACK(draw), &count);
  gtk_window_fullscreen(GTK_WINDOW(window));
  gtk_widget_show_all(window);
  g_signal_connect(gtk_widget_get_frame_clock(window), "after-paint", G_CALLBACK(painted), &count);
  g_timeout_add(20, tick, &count);
  gtk_main();
  std::fputs(count.lines.c_str(), stdout);
  return 0;
}
