// The demo galleries: every car's embedded "-g" pictures and two details
// cut from the Q4 e-tron's full photo, each stored in three JPEG sizes.
// The encoding happens in prepareMedia, before the seed transaction.
#include <fnmatch.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/ulid.hpp"
#include "db/assets.hpp"
#include "db/db.hpp"
#include "embed/embed.hpp"
#include "image/image.hpp"
#include "seed/seed.hpp"

namespace movantra::seed {

namespace {

// The four edges are fractions of the photo's width and height, measured from its top left corner,
// so a crop stays right when the photo is replaced by one of another resolution with the same
// framing.
struct Q4Crop {
  const char* title;
  double left, top, right, bottom;
};

// Table order sets the sort order: the front detail gets 1, the wheel detail 2.
const Q4Crop kQ4Crops[] = {
    {"Fahrzeugbild – Front", 0.05, 0.34, 0.5, 0.86},
    {"Fahrzeugbild – Rad", 0.44, 0.42, 0.75, 0.87},
};

struct GalleryVariant {
  const char* name;
  int maxEdge;
  int quality;
};

// Index i here belongs to pointer i in encodeGalleryPhoto's out array, so both lists and the loop
// bound of 3 have to change together.
const GalleryVariant kVariants[] = {{"full", 1600, 86}, {"medium", 1200, 84}, {"thumb", 400, 80}};

// A picture already within the limit keeps its size, since maxEdgeSize never enlarges.
image::Image limitEdge(const image::Image& img, int limit) {
  auto to = maxEdgeSize({img.width(), img.height()}, limit);
  return image::resizeImageTo(img, {to.width, to.height}, image::Kernel::Linear);
}

// Each picture is decoded once and encoded three times from the decode.
Result<GalleryPhoto> encodeGalleryPhoto(const image::Image& img, std::string carID, std::string profileID,
                                        std::string title, int sortOrder) {
  // The three empty strings at the end are the JPEG slots that the loop below fills through
  // pointers.
  GalleryPhoto p{std::move(carID), std::move(profileID), std::move(title), sortOrder, {}, {}, {}};
  std::string* out[] = {&p.full, &p.medium, &p.thumb};
  for (int i = 0; i < 3; ++i) {
    auto jpeg = image::encodeJPEG(limitEdge(img, kVariants[i].maxEdge), kVariants[i].quality);
    if (!jpeg)
      return wrapErr(jpeg.error(), fmt::format("encode gallery {} {}#{}", kVariants[i].name, p.carID, sortOrder));
    *out[i] = std::move(*jpeg);
  }
  return p;
}

// Appends to out and leaves it untouched when the photo is not embedded. A photo that is there but
// cannot be decoded, cropped or encoded is an error.
Result<void> prepareQ4Crops(std::vector<GalleryPhoto>& out) {
  auto bytes = embed::Find("seed_assets/q4etron-full.jpg");
  if (!bytes) return {};  // no photo, no details
  auto photo = image::decodeImageBytes(*bytes);
  if (!photo) return wrapErr(photo.error(), "decode q4etron photo");
  int n = 0;
  for (const auto& c : kQ4Crops) {
    ++n;
    auto r = fracRect({photo->width(), photo->height()}, c.left, c.top, c.right, c.bottom);
    auto part = image::cropImage(*photo, r.x, r.y, r.width, r.height);
    if (!part) return wrapErr(part.error(), fmt::format("crop q4etron photo #{}", n));
    auto p = MOVANTRA_TRY(encodeGalleryPhoto(*part, "q4etron", "default", c.title, n));
    out.push_back(std::move(p));
  }
  return {};
}

}  // namespace

// Scales so that the longer edge meets the limit and rounds each edge to the nearest pixel.
// 4000x3000 with limit 1600 gives scale 0.4 and 1600x1200; 800x600 comes back unchanged.
PixelSize maxEdgeSize(PixelSize s, int limit) {
  int longest = std::max(s.width, s.height);
  if (limit >= longest) return s;
  double scale = double(limit) / double(longest);
  return {int(std::floor(s.width * scale + 0.5)), int(std::floor(s.height * scale + 0.5))};
}

// Edges are cut down to whole pixels first and the size is taken from their difference. On a width
// of 1000, left 0.5 and right 0.75 give x 500 and width 250. Swapped edges are put in order, so
// width and height do not turn negative.
PixelRect fracRect(PixelSize s, double left, double top, double right, double bottom) {
  int x0 = int(left * s.width), x1 = int(right * s.width);
  int y0 = int(top * s.height), y1 = int(bottom * s.height);
  if (x0 > x1) std::swap(x0, x1);
  if (y0 > y1) std::swap(y0, y1);
  return {x0, y0, x1 - x0, y1 - y0};
}

// Matches by glob, where FNM_PATHNAME keeps the star from crossing a slash. The sort is by bytes,
// so "-g10" comes before "-g2"; use zero-padded numbers when the order matters.
Result<std::vector<std::string>> galleryNames(const std::vector<std::string_view>& files, std::string_view carID) {
  std::string pattern = fmt::format("seed_assets/{}-g*.jpg", carID);
  std::vector<std::string> names;
  for (auto f : files) {
    std::string name(f);
    int m = fnmatch(pattern.c_str(), name.c_str(), FNM_PATHNAME);
    if (m == 0) {
      names.push_back(std::move(name));
    } else if (m != FNM_NOMATCH) {
      return fail("glob gallery for {}: bad pattern", carID);
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Does all the decoding and encoding up front, so seedGalleryPhotos only has to write finished
// bytes. The first failure ends the whole preparation.
Result<PreparedMedia> prepareMedia() {
  PreparedMedia media;
  auto papers = MOVANTRA_TRY(preparePapers());
  media.papers = std::move(papers);
  MOVANTRA_TRY(prepareQ4Crops(media.gallery));
  std::vector<std::string_view> embedded;
  for (const auto& f : embed::WithPrefix("seed_assets/")) embedded.push_back(f.name);
  for (const auto& car : demoFleet()) {
    auto names = MOVANTRA_TRY(galleryNames(embedded, car.id));
    // Numbering starts again at 1 for each car and follows the sorted names.
    int n = 0;
    for (const auto& name : names) {
      ++n;
      auto bytes = embed::Find(name);
      if (!bytes) return fail("read {}: not embedded", name);
      auto img = image::decodeImageBytes(*bytes);
      if (!img) return wrapErr(img.error(), fmt::format("decode {}", name));
      auto p = MOVANTRA_TRY(encodeGalleryPhoto(*img, car.id, car.owner(), "Fahrzeugbild", n));
      media.gallery.push_back(std::move(p));
    }
  }
  return media;
}

// Writes through the caller's transaction and leaves commit or rollback to it. Each call makes new
// ids, so a second call adds the photos again instead of replacing them.
Result<void> seedGalleryPhotos(db::Conn& tx, const std::vector<GalleryPhoto>& photos) {
  for (const auto& p : photos) {
    std::string id = newULID();
    std::string thumbKey = photoKey(id, "thumb"), mediumKey = photoKey(id, "medium"), fullKey = photoKey(id, "full");
    const std::pair<const std::string*, const std::string*> blobs[] = {
        {&thumbKey, &p.thumb}, {&mediumKey, &p.medium}, {&fullKey, &p.full}};
    for (const auto& [key, data] : blobs)
      if (auto r = db::assets::PutIn(tx, *key, *data, "image/jpeg"); !r)
        return wrapErr(r.error(), fmt::format("store gallery variant {}", *key));
    // The row holds the full and thumb keys only. The medium key can be rebuilt from the document
    // id with photoKey.
    if (auto r = tx.exec(
            "INSERT INTO documents (id, profile_id, kind, title, asset_key, thumb_asset_key, sort_order) "
            "VALUES (?, ?, 'photo', ?, ?, ?, ?)",
            id, p.profileID, p.title, fullKey, thumbKey, p.sortOrder);
        !r)
      return wrapErr(r.error(), fmt::format("insert gallery document {}#{}", p.carID, p.sortOrder));
    if (auto r = tx.exec("INSERT INTO document_cars (document_id, car_id) VALUES (?, ?)", id, p.carID); !r)
      return wrapErr(r.error(), fmt::format("link gallery document {}#{}", p.carID, p.sortOrder));
  }
  return {};
}

}  // namespace movantra::seed
