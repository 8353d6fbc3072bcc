// Build tool: draws the application mark (ui/public/icon.png) at one of the sizes a desktop's icon
// theme asks for. brisel-scale-icon IN OUT SIZE
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: brisel-scale-icon IN OUT SIZE\n");
    return 2;
  }
  const int size = std::atoi(argv[3]);
  GError* error = nullptr;
  GdkPixbuf* in = gdk_pixbuf_new_from_file(argv[1], &error);
  if (in == nullptr || size <= 0) {
    std::fprintf(stderr, "brisel-scale-icon: %s\n", error != nullptr ? error->message : "bad size");
    return 1;
  }
  GdkPixbuf* out = gdk_pixbuf_scale_simple(in, size, size, GDK_INTERP_HYPER);
  const bool saved = out != nullptr && gdk_pixbuf_save(out, argv[2], "png", &error, nullptr);
  if (!saved) std::fprintf(stderr, "brisel-scale-icon: %s\n", error != nullptr ? error->message : "could not scale");
  if (out != nullptr) g_object_unref(out);
  g_object_unref(in);
  return saved ? 0 : 1;
}
