// Draws the demo fleet's pictures into a directory: per fleet row a thumbnail
// (<id>-thumb.jpg, 400 × 267) and a full photo (<id>-full.jpg), and the
// gallery pictures (<id>-g<n>.jpg). Each is a tinted silhouette of the
// vehicle's kind on a soft backdrop with the vehicle's name, drawn with cairo
// and encoded through the image module. Run by the build: seed_pictures <dir>.
#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "image/image.hpp"
#include "seed/fleet.hpp"

namespace {

using movantra::seed::CarSpec;

// Channels run from 0 to 1, as cairo expects.
struct Rgb {
  double r, g, b;
};

// The tint of a body category.
Rgb tintOf(const CarSpec& car) {
  const std::string& c = car.category;
  if (c == "coupe") return {0.18, 0.38, 0.27};
  if (c == "convertible") return {0.75, 0.20, 0.16};
  if (c == "sedan") return {0.22, 0.24, 0.30};
  if (c == "kastenwagen") return {0.45, 0.46, 0.44};
  if (c == "station_wagon") return {0.12, 0.17, 0.32};
  if (c == "suv") return {0.16, 0.30, 0.55};
  if (c == "naked") return {0.10, 0.10, 0.12};
  if (c == "hatchback") return {0.42, 0.28, 0.18};
  // Covers any category not listed above with a neutral grey.
  return {0.30, 0.30, 0.30};
}

// Paints a dark tyre and a lighter rim over it. The rim takes 30 % of the tint on top of a grey,
// so even a tint of 1 gives at most 0.88 and stays in range.
void wheel(cairo_t* cr, double x, double y, double r, Rgb tint) {
  cairo_set_source_rgb(cr, 0.08, 0.08, 0.09);
  cairo_arc(cr, x, y, r, 0, 2 * M_PI);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 0.55 + tint.r * 0.3, 0.56 + tint.g * 0.3, 0.58 + tint.b * 0.3);
  cairo_arc(cr, x, y, r * 0.55, 0, 2 * M_PI);
  cairo_fill(cr);
}

// Only adds the outline to the current path; the caller fills it. cairo joins the four corner arcs
// with straight sides by itself. r should be at most half the shorter side, or the corners
// overlap.
void roundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
  // Without a new sub-path, cairo would draw a line from the current point to the first arc.
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// The silhouette in a unit box of 1000 × 500, scaled by the caller.
void silhouette(cairo_t* cr, const CarSpec& car, Rgb tint) {
  cairo_set_source_rgb(cr, tint.r, tint.g, tint.b);
  if (car.vehicleGroup == "moto") {
    // Widths are in box units too, so the frame gets thicker or thinner with the picture.
    cairo_set_line_width(cr, 38);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_move_to(cr, 250, 360);
    cairo_line_to(cr, 430, 220);
    cairo_line_to(cr, 640, 220);
    cairo_line_to(cr, 760, 360);
    cairo_move_to(cr, 430, 220);
    cairo_line_to(cr, 520, 340);
    cairo_line_to(cr, 640, 220);
    cairo_move_to(cr, 660, 150);
    cairo_line_to(cr, 760, 360);
    cairo_stroke(cr);
    roundedRect(cr, 440, 170, 200, 60, 25);
    cairo_fill(cr);
    // The wheels come after the frame, so they cover the ends of its lines.
    wheel(cr, 250, 360, 110, tint);
    wheel(cr, 760, 360, 110, tint);
    return;
  }
  if (car.vehicleGroup == "rv") {
    roundedRect(cr, 120, 110, 780, 260, 30);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0.80, 0.86, 0.92);
    roundedRect(cr, 720, 140, 150, 100, 14);
    cairo_fill(cr);
    roundedRect(cr, 220, 150, 200, 80, 10);
    cairo_fill(cr);
    wheel(cr, 280, 380, 75, tint);
    wheel(cr, 760, 380, 75, tint);
    return;
  }
  // Tall bodies carry the roof further back, to x = 780 instead of 660, and an suv also gets a
  // higher one. The window below is derived from the same two values, so it follows the roof.
  bool tall = car.category == "suv" || car.category == "station_wagon" || car.category == "hatchback";
  double roofEnd = tall ? 820 : 700;
  double roofTop = car.category == "suv" ? 120 : 150;
  roundedRect(cr, 80, 240, 840, 130, 40);
  cairo_fill(cr);
  cairo_move_to(cr, 250, 250);
  cairo_line_to(cr, 340, roofTop);
  cairo_line_to(cr, roofEnd - 40, roofTop);
  cairo_line_to(cr, roofEnd + 40, 250);
  cairo_close_path(cr);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 0.80, 0.86, 0.92);
  cairo_move_to(cr, 290, 240);
  cairo_line_to(cr, 355, roofTop + 20);
  cairo_line_to(cr, roofEnd - 50, roofTop + 20);
  cairo_line_to(cr, roofEnd + 10, 240);
  cairo_close_path(cr);
  cairo_fill(cr);
  wheel(cr, 250, 370, 72, tint);
  wheel(cr, 760, 370, 72, tint);
}

// One picture: backdrop, silhouette, name; variant shifts the light and the
// framing so that the gallery pictures of one vehicle differ.
std::string draw(const CarSpec& car, int width, int height, int variant) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(surface);
  Rgb tint = tintOf(car);

  cairo_pattern_t* sky = cairo_pattern_create_linear(0, 0, 0, height);
  // Variants 0, 1 and 2 give 0.92, 0.87 and 0.82; after that the values repeat.
  double light = 0.92 - 0.05 * (variant % 3);
  cairo_pattern_add_color_stop_rgb(sky, 0, light, light, light + 0.03);
  cairo_pattern_add_color_stop_rgb(sky, 0.62, light - 0.12 + tint.r * 0.1, light - 0.12 + tint.g * 0.1,
                                   light - 0.10 + tint.b * 0.1);
  cairo_pattern_add_color_stop_rgb(sky, 1, 0.35, 0.36, 0.37);
  cairo_set_source(cr, sky);
  cairo_paint(cr);
  cairo_pattern_destroy(sky);

  // The shadow under the vehicle.
  cairo_save(cr);
  // A unit circle stretched by the scale becomes a flat ellipse, 570 by 45 in half-axes on a 1500
  // × 1000 picture.
  cairo_translate(cr, width / 2.0, height * 0.78);
  cairo_scale(cr, width * 0.38, height * 0.045);
  cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
  // cairo keeps path points already transformed, so the ellipse holds its shape when the scale is
  // undone before the fill.
  cairo_restore(cr);
  cairo_set_source_rgba(cr, 0, 0, 0, 0.25);
  cairo_fill(cr);

  // Fits the box by the tighter edge, then leaves a margin. For a 400 × 267 thumbnail with variant
  // 1 that is min(0.4, 0.477) * 0.88 = 0.352.
  double scale = std::min(width / 1000.0, height / 560.0) * (0.82 + 0.06 * (variant % 2));
  cairo_save(cr);
  // Centres the box, moves it by 3 % of the width to the left for variant 0 and to the right for
  // variant 2, and puts box height 450, near the bottom of the wheels, at 80 % of the picture
  // height.
  cairo_translate(cr, (width - 1000 * scale) / 2 + (variant - 1) * width * 0.03, height * 0.80 - 450 * scale);
  if (variant == 2) {
    // Seen from the other side.
    cairo_translate(cr, 1000 * scale, 0);
    // The negative scale flips the drawing to the left of the origin; the shift by one box width
    // before it brings it back into place. The name is drawn after the restore, so it stays
    // readable.
    cairo_scale(cr, -scale, scale);
  } else {
    cairo_scale(cr, scale, scale);
  }
  silhouette(cr, car, tint);
  cairo_restore(cr);

  std::string name = car.displayName();
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  // Sized by the shorter edge and shrunk until the name fits the width.
  double fontSize = std::min(width, height) * 0.075;
  cairo_set_font_size(cr, fontSize);
  cairo_text_extents_t extents;
  cairo_text_extents(cr, name.c_str(), &extents);
  // A name that measures 450 on a 400-wide picture is scaled by 360 / 450 = 0.8.
  if (extents.x_advance > width * 0.9) cairo_set_font_size(cr, fontSize * width * 0.9 / extents.x_advance);
  cairo_set_source_rgba(cr, 0.1, 0.1, 0.12, 0.85);
  cairo_move_to(cr, width * 0.05, std::min(width, height) * 0.14);
  cairo_show_text(cr, name.c_str());

  cairo_destroy(cr);
  // Pending drawing has to reach the pixel memory before it is read directly. Rows may be padded,
  // which is why the stride is passed along.
  cairo_surface_flush(surface);
  auto img = movantra::image::imageFromBGRA(cairo_image_surface_get_data(surface), width, height,
                                            cairo_image_surface_get_stride(surface));
  // Released before the error check, so a throw does not leak the surface.
  cairo_surface_destroy(surface);
  if (!img) throw std::runtime_error("image " + name + ": " + img.error().message);
  auto jpeg = movantra::image::encodeJPEG(*img, 86);
  if (!jpeg) throw std::runtime_error("encode " + name + ": " + jpeg.error().message);
  return *jpeg;
}

// The position in sizes sets both the file number and the variant: the first entry becomes g1 with
// variant 0.
struct Gallery {
  const char* id;
  std::vector<std::pair<int, int>> sizes;
};

// Replaces an existing file but does not create directories. A file that could not be opened fails
// the same check as a failed write.
void write(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("write " + path.string());
}

}  // namespace

// Returns 2 for wrong usage, 1 when drawing or writing fails and 0 on success. Pictures written
// before a failure stay in the directory.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: seed_pictures <dir>\n");
    return 2;
  }
  std::filesystem::path dir = argv[1];
  const std::vector<Gallery> galleries = {
      {"saab", {{1500, 996}, {1500, 996}, {1500, 1000}}},
      {"e30", {{1200, 621}, {1200, 800}}},
      {"9000", {{1500, 1000}, {1500, 1000}, {1000, 1500}}},
      {"merct1", {{1500, 1000}, {1500, 1000}, {1500, 685}}},
      {"alpina", {{1500, 1000}, {1500, 1000}, {1500, 1000}}},
      {"530d", {{1500, 1000}, {1500, 1000}}},
  };
  try {
    for (const auto& car : movantra::seed::demoFleet()) {
      write(dir / (car.id + "-thumb.jpg"), draw(car, 400, 267, 1));
      bool q4 = car.id == "q4etron";
      // Thumbnail and full photo share variant 1, the one without a sideways shift, so they show
      // the same view.
      write(dir / (car.id + "-full.jpg"), draw(car, q4 ? 2000 : 1500, q4 ? 1333 : 1000, 1));
      for (const auto& g : galleries) {
        if (car.id != g.id) continue;
        for (std::size_t n = 0; n < g.sizes.size(); ++n)
          write(dir / fmt::format("{}-g{}.jpg", car.id, n + 1),
                draw(car, g.sizes[n].first, g.sizes[n].second, static_cast<int>(n)));
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "seed_pictures: %s\n", e.what());
    return 1;
  }
  return 0;
}
