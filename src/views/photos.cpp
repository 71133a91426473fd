/*
 * Builds the addresses and srcset strings of car photos, the settings of two upload widgets, and
 * the script that posts a new main photo. A car with gallery photos is shown through the first
 * gallery id; otherwise the addresses point at its main photo and carry a version. The src and
 * srcset functions for the cover make the same choice, so both describe one picture.
 */
#include "views/photos.hpp"

#include <chrono>
#include <iterator>

#include <fmt/format.h>

#include "web/escape.hpp"

namespace movantra::views {

namespace {

std::string photoBase(std::string_view carID) {
  std::string s = "/api/cars/";
  s += carID;
  s += "/photo/";
  return s;
}

}  // namespace

// Fractions of a second are dropped: 12.3 s and 12.9 s after the epoch both give "12".
std::string photoVersion(const std::optional<model::Time>& photoTime) {
  if (!photoTime) return "0";
  return std::to_string(std::chrono::floor<std::chrono::seconds>(*photoTime).time_since_epoch().count());
}

std::string heroCoverSrc(const model::CarAnalysis& a) {
  if (!a.PhotoIDs.empty()) return photoBase(a.Car.ID) + a.PhotoIDs.front() + "/medium";
  return photoBase(a.Car.ID) + "medium?v=" + photoVersion(a.Car.PhotoUpdatedAt);
}

std::string heroCoverSrcset(const model::CarAnalysis& a) {
  if (!a.PhotoIDs.empty()) return carPhotoDocSrcset(a.Car.ID, a.PhotoIDs.front());
  return carPhotoSrcset(a.Car.ID, a.Car.PhotoUpdatedAt);
}

// Each stored size becomes one candidate, such as "/api/cars/c1/photo/thumb?v=12 400w". The
// browser picks by the w number, so it must match the real pixel width of that size.
std::string carPhotoSrcset(std::string_view carID, const std::optional<model::Time>& photoTime) {
  std::string v = photoVersion(photoTime), out;
  for (const auto& pv : photoVariants) {
    if (!out.empty()) out += ", ";
    out += photoBase(carID);
    out += pv.Name;
    fmt::format_to(std::back_inserter(out), "?v={} {}w", v, pv.Width);
  }
  return out;
}

// The photo id stands in the path before the size name and no version follows: car c1 and photo p7
// start with "/api/cars/c1/photo/p7/thumb 400w".
std::string carPhotoDocSrcset(std::string_view carID, std::string_view docID) {
  std::string out;
  for (const auto& pv : photoVariants) {
    if (!out.empty()) out += ", ";
    out += photoBase(carID);
    out += docID;
    out += '/';
    out += pv.Name;
    fmt::format_to(std::back_inserter(out), " {}w", pv.Width);
  }
  return out;
}

std::string galleryThumbSrc(std::string_view carID, std::string_view docID) {
  return photoBase(carID) + std::string(docID) + "/thumb";
}

UploadConfig galleryUploadConfig(const i18n::Localizer& loc, std::string_view carID) {
  UploadConfig c;
  c.ID = "gal" + std::string(carID);
  c.Variant = "rail";
  c.Name = "photo";
  c.Accept = "image/jpeg,image/png,image/webp,image/heic,image/heif";
  c.Hint = loc.T("cardetail.gallery.add");
  c.URL = "/api/cars/" + std::string(carID) + "/photo";
  c.OrderURL = "/api/cars/" + std::string(carID) + "/photos/order";
  c.Gated = false;
  return c;
}

UploadConfig intakeDropzoneCfg(const i18n::Localizer& loc, std::string_view carID, std::string_view kind) {
  // Any kind other than "booklet" gets the journal hint and the receipt icon, while Kind and the
  // field name still carry the given text.
  const bool booklet = kind == "booklet";
  UploadConfig c;
  c.ID = "intake_" + std::string(kind) + "_" + std::string(carID);
  c.Variant = "rail";
  c.Name = kind;
  c.Accept = "image/jpeg,image/png,image/webp,image/heic,image/heif,application/pdf";
  c.Types = "JPG \xC2\xB7 PNG \xC2\xB7 WebP \xC2\xB7 HEIC \xC2\xB7 PDF";
  c.Hint = loc.T(booklet ? "cardetail.serviceheft.drop_hint" : "cardetail.journal.drop_hint");
  c.Icon = booklet ? "notebook-pen" : "receipt";
  c.Gated = true;
  c.CarID = carID;
  c.Kind = kind;
  return c;
}

std::string photoUploadJS(const i18n::Localizer& loc, std::string_view carID, std::string_view fileExpr) {
  // The car id and the messages land inside single-quoted script strings.
  // The attribute runtime splits statements at every semicolon, nested
  // functions included, so the callbacks use comma expressions. A refusal
  // the server words itself (X-Localized-Refusal) is shown as it stands;
  // only a lost connection or a server failure asks to try again.
  const std::string retry = web::jsStringBody(loc.T("cardetail.photo_failed"));
  // Used twice below: for a refusal without the X-Localized-Refusal header, and as the fallback
  // when a refusal with that header has a blank body.
  const std::string refused = web::jsStringBody(loc.T("cardetail.photo_refused"));
  std::string s = "const f=";
  s += fileExpr;
  // Without a file the script returns before it touches a signal, so the uploading flag is not
  // left on.
  s += "; if(!f)return; $_photoUp=true; $_photopct=0; const fd=new FormData(); fd.append('photo', f); "
       "fetch('/api/cars/";
  s += web::jsStringBody(carID);
  // The callback clears the uploading flag, then yields one conditional: nothing on success, the
  // retry message from status 500 up, a refusal below that. The catch clears the flag too, because
  // a lost connection never reaches this callback.
  s += "/photo?tab='+$tabId,{method:'POST',body:fd}).then(function(r){return $_photoUp=false, r.ok?null:"
       "r.status>=500?window.__notify('";
  s += retry;
  s += "','error'):r.headers.get('X-Localized-Refusal')?r.text().then(function(t){return window.__notify(t.trim()||'";
  s += refused;
  s += "','error')}):window.__notify('";
  s += refused;
  s += "','error')}).catch(function(){$_photoUp=false, window.__notify('";
  s += retry;
  s += "','error')})";
  return s;
}

}  // namespace movantra::views
