// The window icon compiled into the program is the executable's icon picture, decoded row by row.
#include "package/window_icon.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace launcher::package {
namespace {

// Lets unique_ptr release the decoded pixbuf with g_object_unref, which is how GObject references
// are dropped.
struct ObjectUnref {
  void operator()(GdkPixbuf* pixbuf) const { g_object_unref(pixbuf); }
};

TEST(WindowIcon, IsThe256SquareRgbaOfThePackagedIcon) {
  const auto icon = default_window_icon();
  ASSERT_EQ(icon.width, 256u);
  ASSERT_EQ(icon.height, 256u);
  ASSERT_EQ(icon.rgba.size(), 262'144u);

  // The reference PNG is found relative to the tests' source directory, so the test depends on the
  // source tree's layout.
  const std::string png = std::string(TESTS_SOURCE_DIR) + "/../packaging/icons/icon.png";
  std::unique_ptr<GdkPixbuf, ObjectUnref> decoded(gdk_pixbuf_new_from_file(png.c_str(), nullptr));
  ASSERT_TRUE(decoded) << png;
  ASSERT_TRUE(gdk_pixbuf_get_has_alpha(decoded.get()));
  // The rowstride can be larger than 256 × 4 because of row padding, so a single memcmp over the
  // whole image could compare padding bytes.
  const int stride = gdk_pixbuf_get_rowstride(decoded.get());
  const guint8* pixels = gdk_pixbuf_read_pixels(decoded.get());
  for (int y = 0; y < 256; ++y) {
    // The compiled icon is tightly packed, so row y starts at y × 1024; the PNG row starts at y ×
    // stride.
    ASSERT_EQ(std::memcmp(icon.rgba.data() + y * 256 * 4, pixels + y * stride, 256 * 4), 0) << "row " << y;
  }
}

TEST(WindowIcon, HasTransparentCornersAndAnOpaqueCentre) {
  const auto icon = default_window_icon();
  ASSERT_EQ(icon.rgba.size(), 262'144u);
  // Alpha is the fourth byte of the pixel at (x, y) in the packed RGBA array.
  auto alpha = [&](int x, int y) { return icon.rgba[(y * 256 + x) * 4 + 3]; };
  for (auto [x, y] : {std::pair{0, 0}, {255, 0}, {0, 255}, {255, 255}}) {
    EXPECT_EQ(alpha(x, y), 0) << x << "," << y;
  }
  EXPECT_EQ(alpha(128, 128), 255);
}

}  // namespace
}  // namespace launcher::package
