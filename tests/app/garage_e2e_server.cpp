// A server for the browser test of the public garage: the assembled program
// on a fresh database in a temporary folder. Profile "anna" (locked with a
// password, garage "mygarage" on with its timeline) has two public cars
// with purchase dates; c1 has three photos, drawn here as small JPEGs in
// three colours, one workshop visit with its amount, and a sale listing
// "/verkauf/fulvia-for-sale-token-1" showing the full service history. It binds 127.0.0.1 on a free port, prints
// "listening <port>" and serves until it is killed.

#include <vector>

#include "db/assets.hpp"
#include "db/db.hpp"
#include "image/image.hpp"
#include "e2e/assembled.hpp"

using namespace movantra;

namespace {

// A w x h JPEG of one colour (0xRRGGBB).
std::string solidJPEG(uint32_t rgb, int w, int h) {
  std::vector<unsigned char> px(size_t(w) * size_t(h) * 4);
  for (size_t i = 0; i < px.size(); i += 4) {
    px[i] = rgb & 0xff;
    px[i + 1] = (rgb >> 8) & 0xff;
    px[i + 2] = (rgb >> 16) & 0xff;
    px[i + 3] = 0xff;
  }
  auto img = image::imageFromBGRA(px.data(), w, h, w * 4);
  if (!img) return {};
  auto jpeg = image::encodeJPEG(*img, 80);
  return jpeg ? *jpeg : std::string();
}

}  // namespace

int garageServer(int, char**) {
  return e2e::runAssembled({.name = "garage", .seed = [](db::Pool& w) -> Result<void> {
    if (auto r = e2e::execAll(w, {
             "INSERT INTO profiles (id, name) VALUES ('anna', 'Anna')",
             "UPDATE profiles SET password_hash = 'x'",
             "INSERT INTO settings (profile_id, key, value) VALUES ('anna', 'showcase_enabled', 'true'), "
             "('anna', 'showcase_slug', 'mygarage'), "
             "('anna', 'showcase_title', 'Annas Garage'), ('anna', 'showcase_bio', 'Zwei Klassiker aus Italien.'), "
             "('anna', 'showcase_show_timeline', 'true')",
             "INSERT INTO cars (id, name, make, model, owner_profile_id, is_public, is_primary) VALUES "
             "('c1', 'c1', 'Lancia', 'Fulvia', 'anna', 1, 1), ('c2', 'c2', 'Fiat', 'Panda', 'anna', 1, 0)",
             "INSERT INTO entries (id, car_id, category, date, description, amount, km) VALUES "
             "('e1', 'c1', 'buy', '2019-03-01', '', 0, 0), ('e2', 'c2', 'buy', '2021-05-01', '', 0, 0), "
             "('e3', 'c1', 'werkstatt', '2023-04-01', 'Grosser Service', 480, 84000)",
             "INSERT INTO documents (id, profile_id, kind, title, asset_key, thumb_asset_key, sort_order) VALUES "
             "('d1', 'anna', 'photo', 'A', 'document/d1.jpg', 'document/d1-thumb.jpg', 0), "
             "('d2', 'anna', 'photo', 'B', 'document/d2.jpg', 'document/d2-thumb.jpg', 1), "
             "('d3', 'anna', 'photo', 'C', 'document/d3.jpg', 'document/d3-thumb.jpg', 2)",
             "INSERT INTO document_cars (document_id, car_id) VALUES ('d1', 'c1'), ('d2', 'c1'), ('d3', 'c1')",
             // c1 is for sale with every section shown: the listing page's photo viewer.
             "UPDATE cars SET model_year = 1972, drivetrain = 'benzin', power_kw = 66, current_km = 87000, "
             "color = 'Blau', seats = 4 WHERE id = 'c1'",
             "INSERT INTO car_listings (id, car_id, status, price_mode, price_amount, disclosure, contact_mode, "
             "public_token) VALUES ('L1', 'c1', 'active', 'fixed', 24500, '{\"photos\":true,\"specs\":true,"
             "\"location\":true,\"service_history\":\"full\",\"swiss_markers\":true,\"condition_tags\":true,"
             "\"location_text\":\"Bern\",\"tags\":[\"top gepflegt\"],\"contact_value\":\"+41 79 000 00 00\"}', "
             "'phone', 'fulvia-for-sale-token-1')"});
        !r)
      return r;
    const std::pair<const char*, uint32_t> photos[] = {{"d1", 0x1f4d3a}, {"d2", 0x8a3b2e}, {"d3", 0x2e5a8a}};
    for (const auto& [id, colour] : photos) {
      const std::string base = std::string("document/") + id;
      for (const auto& [suffix, side] : {std::pair{".jpg", 800}, {"-medium.jpg", 400}, {"-thumb.jpg", 120}})
        if (auto r = db::assets::PutIn(w, base + suffix, solidJPEG(colour, side, side * 3 / 4), "image/jpeg"); !r)
          return fail("photo {}: {}", base + suffix, r.error().message);
    }
    return ok();
  }});
}
