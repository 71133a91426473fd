#pragma once
// Addresses and source sets of car photos, the upload settings of the photo
// rail and the intake drop zones, and the hero's photo upload script.
#include <optional>
#include <string>
#include <string_view>

#include "i18n/i18n.hpp"
#include "model/analysis.hpp"
#include "views/upload.hpp"

namespace movantra::views {

// The stored photo sizes, smallest first.
struct StoredPhotoSize {
  std::string_view Name;
  int Width = 0;
};
inline constexpr StoredPhotoSize photoVariants[] = {{"thumb", 400}, {"medium", 1200}, {"full", 2000}};

// The cache-busting version of the main photo: seconds since 1970, "0" without a photo.
std::string photoVersion(const std::optional<model::Time>& photoTime);
// The cover in medium size: the first gallery photo, else the main photo.
std::string heroCoverSrc(const model::CarAnalysis& a);
std::string heroCoverSrcset(const model::CarAnalysis& a);
std::string carPhotoSrcset(std::string_view carID, const std::optional<model::Time>& photoTime);
std::string carPhotoDocSrcset(std::string_view carID, std::string_view docID);
std::string galleryThumbSrc(std::string_view carID, std::string_view docID);

UploadConfig galleryUploadConfig(const i18n::Localizer& loc, std::string_view carID);
// kind "invoice" (journal) or "booklet" (service booklet).
UploadConfig intakeDropzoneCfg(const i18n::Localizer& loc, std::string_view carID, std::string_view kind);

// The inline script that uploads the file of fileExpr (a script expression
// such as "el.files[0]") as the car's main photo.
std::string photoUploadJS(const i18n::Localizer& loc, std::string_view carID, std::string_view fileExpr);

}  // namespace movantra::views
