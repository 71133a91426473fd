#pragma once
// The demo's paper pages, drawn on the image-card canvas as 900 × 1273 PNG
// pages: registration documents, policies, the vignette, driving licences,
// service-booklet pages and workshop invoices. Pure apart from the fonts.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "image/image.hpp"
#include "seed/fleet.hpp"
#include "seed/history.hpp"

namespace movantra::seed {

// The one fictitious holder every demo paper names.
inline constexpr std::string_view kDemoHolder = "L. Aebersold";

struct DocField {
  std::string label;
  std::string value;
};

// The car's embedded thumbnail, decoded; none when missing or unreadable.
std::optional<image::Image> carThumb(std::string_view carID);
// Thousands separated by U+2019: 1983 → "1’983", -1234 → "-1’234".
std::string swissInt(std::int64_t n);
// "yyyy-mm-dd" as "dd.mm.yyyy"; texts of 9 characters or fewer unchanged.
std::string displayDate(std::string_view date);
std::vector<DocField> generalAusweisFields(const CarSpec& car);
// The rows of an insurance policy; the plate row only when asked for.
std::vector<DocField> policyFields(const CarSpec& car, std::string_view number, std::string_view cover, bool plate);
// "<year of the date>-<k with at least three digits>".
std::string invoiceNumber(std::string_view date, int k);

// bandColour is "#rrggbb"; an empty note leaves the third footer line out.
Result<std::string> renderDocPage(std::string_view bandColour, std::string_view kicker, std::string_view title,
                                  const std::vector<DocField>& fields, const std::optional<image::Image>& thumb,
                                  std::string_view note);
Result<std::string> renderBookletPage(std::string_view title, std::span<const RecordSpec* const> records,
                                      const std::optional<image::Image>& thumb);
Result<std::string> renderInvoice(std::string_view carName, std::string_view plate, std::string_view number,
                                  const SeedEntry& e);

}  // namespace movantra::seed
