// The floor of the start-up benchmark: the least a GTK program with a WebKit
// view does to show a page. One window of the program's size, centred, with a
// default web view showing a static HTML file.
//
//   bare_window PAGE.html [--width W] [--height H] [--no-acceleration]
//
// --no-acceleration sets the view's hardware-acceleration policy to "never",
// for comparing that rendering path on the same footing.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
  const char* page = nullptr;
  int width = 1280, height = 800;
  bool no_acceleration = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--width") && i + 1 < argc) width = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--height") && i + 1 < argc) height = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--no-acceleration")) no_acceleration = true;
    else page = argv[i];
  }
  if (!page) {
    std::fprintf(stderr, "usage: bare_window PAGE.html [--width W] [--height H] [--no-acceleration]\n");
    return 2;
  }
  std::ifstream in(page, std::ios::binary);
  std::stringstream html;
  html << in.rdbuf();
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", page);
    return 2;
  }

  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  GtkWidget* view = webkit_web_view_new();
  if (no_acceleration)
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), html.str().c_str(), "file:///");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
