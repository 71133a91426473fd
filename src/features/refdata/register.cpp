#include "features/refdata/register.hpp"

#include "features/refdata/datasheet_tab.hpp"
#include "features/refdata/original_tg.hpp"

namespace movantra::features::tco {

void RegisterRefData(Registry& r, const Services& s) {
  r.api("GET", "/cars/{id}/tg-pdf", ViewOriginalTypenscheinHandler(s.reader, s.profileOf));
  r.carTab(DataSheetTab());
}

CarTab DataSheetTab() {
  return {.id = std::string(kDataSheetTab), .position = 100, .groupKey = "cardetail.group.referenz",
          .icon = "file-text", .labelKey = "cardetail.tab.werksdatenblatt",
          .shown = [](const CarTabContext& c) { return c.hasSheet; },
          .panel = [](web::Html& h, const CarDetailInput& in) {
            pages::carWerksdatenblattPanel(h, in.loc, *in.analysis, in.sheet.get(), in.pdfAvailable);
          }};
}

}  // namespace movantra::features::tco
