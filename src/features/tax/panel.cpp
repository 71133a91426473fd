/*
 * Renders the fixed-costs section of the car page as HTML, from an analysis that is already
 * loaded. The main function writes the heading, the charge table and the yearly total, then passes
 * the same HTML writer to three smaller functions, so the order of the calls is the order on the
 * page. Those functions take their decisions from helpers or from a prepared view and write
 * nothing when there is nothing to say. The optional reader is passed on to the helpers that judge
 * the tax figure and the plate group.
 */
#include "features/tax/panel.hpp"

#include <any>
#include <cstdint>
#include <string>

#include "features/journal/charges_tab.hpp"
#include "views/format.hpp"
#include "web/ds.hpp"
#include "web/widgets.hpp"

namespace movantra::features::tax {

namespace ds = web::ds;

namespace {

// The pointer form of any_cast gives null on a type mismatch instead of throwing, and it matches
// exact types only, which is why int and int64_t are tested separately. A parameter of any other
// type is left out of the result, so a warning that carries a new type needs a branch here.
i18n::Data warningData(const model::PlateGroupWarning& w) {
  i18n::Data data;
  for (const auto& [name, value] : w.Params) {
    if (auto* i = std::any_cast<int64_t>(&value)) data.emplace(name, i18n::Value(*i));
    else if (auto* n = std::any_cast<int>(&value)) data.emplace(name, i18n::Value(*n));
    else if (auto* d = std::any_cast<double>(&value)) data.emplace(name, i18n::Value(*d));
    else if (auto* s = std::any_cast<std::string>(&value)) data.emplace(name, i18n::Value(*s));
  }
  return data;
}

}  // namespace

void carFixedCostsPanel(web::Html& h, const i18n::Localizer& loc, const model::CarAnalysis& a, model::Time now,
                        const InputsReader& read) {
  const model::Car& car = a.Car;
  const std::string& id = car.ID;
  h.el("section", {{"class", "panel"}}, [&] {
    h.el("div", {{"class", "section-head"}}, [&] {
      h.el("div", {{"class", "section-head__titles"}}, [&] {
        h.el("p", {{"class", "eyebrow"}}, loc.T("cardetail.tab.fixkosten"));
        h.el("h3", {{"class", "section-head__title"}}, loc.T("cardetail.fixkosten.title"));
      });
      h.el("div", {{"class", "journal-actions"}}, [&] {
        // The car id is part of both the action name and the URL, so the attributes of one car's
        // button differ from those of another's.
        h.el("button",
             {{"class", "btn btn--sm btn--soft"},
              {"title", loc.T("cardetail.fixkosten.add_title")},
              ds::ActionAttrs("addcharge_" + id, ds::post("/api/cars/" + id + "/charges/new"))},
             [&] {
               web::Icon(h, "plus");
               h.el("span", {}, loc.T("cardetail.tab.fixkosten"));
             });
      });
    });
    // The return leaves the section's lambda, so a car without charges gets the heading, the add
    // button and this hint, but no table, total, tax hint or notices.
    if (a.Charges.empty()) {
      h.el("p", {{"class", "form-hint"}}, loc.T("cardetail.fixkosten.empty_hint"));
      return;
    }
    h.el("div", {{"class", "table-scroll"}}, [&] {
      h.el("table", {{"class", "entry-table entry-table--stack"}}, [&] {
        h.el("thead", {}, [&] {
          h.el("tr", {}, [&] {
            // The two amount columns stand right-aligned over their cells.
            for (const char* key : {"cardetail.fixkosten.th_category", "table.th.amount", "cardetail.fixkosten.th_interval",
                                    "cardetail.fixkosten.th_period", "cardetail.fixkosten.th_per_year"}) {
              // Wrapped in a string_view so that the comparisons below look at the characters;
              // comparing two const char pointers would compare addresses.
              const std::string_view k = key;
              const bool amount = k == "table.th.amount" || k == "cardetail.fixkosten.th_per_year";
              if (amount) h.el("th", {{"scope", "col"}, {"class", "th-amount"}}, loc.T(key));
              else h.el("th", {{"scope", "col"}}, loc.T(key));
            }
            // The actions column has no visible title; its label sits in a visually hidden span
            // for screen readers.
            h.el("th", {{"scope", "col"}, {"class", "th-actions"}},
                 [&] { h.el("span", {{"class", "visually-hidden"}}, loc.T("table.th.actions")); });
          });
        });
        h.el("tbody", {}, [&] {
          for (const auto& c : a.Charges) journal::ChargeRow(h, loc, c);
        });
      });
    });
    h.el("div", {{"class", "summary-row"}}, [&] {
      h.el("span", {{"class", "summary-label"}}, [&] {
        h.text(loc.T("cardetail.fixkosten.annual_label")).text(" ");
        h.el("span", {{"class", "summary-value--fixed"}},
             views::formatCHF(loc, chargesCurrentAnnual(a.Charges, now), 0));
      });
    });
    // Only an estimated tax charge gets a hint. With a canton the text names it and may add the
    // low-confidence remark; without one the placeholder text stands instead.
    if (taxChargeEstimated(a.Charges)) {
      std::string canton = cantonCode(car);
      if (!canton.empty()) {
        h.el("p", {{"class", "form-hint"}}, [&] {
          h.text(loc.Tf("cardetail.fixkosten.tax_estimated_hint", {{"Canton", canton}})).text(" ");
          if (taxEstimateLowConfidence(car, read)) h.text(" ").text(loc.T("cardetail.fixkosten.tax_estimated_low"));
        });
      } else {
        h.el("p", {{"class", "form-hint"}}, loc.T("cardetail.fixkosten.tax_placeholder_hint"));
      }
    }
    h.text(" ");
    carVeteranMileageNotice(h, loc, car, now);
    carPlateGroupNotice(h, loc, a, read);
    carTaxProvenance(h, loc, taxProvenance(loc, a.Charges, a.PlateGroup, car, read));
  });
}

// Writes at most one paragraph: the warning with the average when the limit is exceeded, otherwise
// the softer text that also gives the remaining headroom.
void carVeteranMileageNotice(web::Html& h, const i18n::Localizer& loc, const model::Car& car, model::Time now) {
  VeteranMileageStatus s = veteranMileageStatus(loc, car, now);
  if (!s.show) return;
  if (s.over) {
    h.el("p", {{"class", "form-hint form-hint--warn"}}, loc.Tf("cardetail.veteran.limit_over", {{"Avg", s.avgPerYear}}));
  } else {
    h.el("p", {{"class", "form-hint"}},
         loc.Tf("cardetail.veteran.limit_near", {{"Avg", s.avgPerYear}, {"Headroom", s.remaining}}));
  }
}

void carPlateGroupNotice(web::Html& h, const i18n::Localizer& loc, const model::CarAnalysis& a,
                         const InputsReader& read) {
  // A group with a single member shares nothing, so the names, the tax bearer and the warnings are
  // all skipped.
  if (a.PlateGroup.size() < 2) return;
  h.el("p", {{"class", "form-hint"}}, [&] {
    h.el("strong", {}, loc.T("plategroup.badge"));
    h.text(" ").text(" ").text(loc.Tf("plategroup.shared_with", {{"Names", plateGroupPeerNames(a)}}));
  });
  if (std::string name = plateGroupTaxBearerName(a, read); !name.empty())
    h.el("p", {{"class", "form-hint"}}, loc.Tf("plategroup.tax_bearer", {{"Name", name}}));
  for (const auto& w : a.PlateGroupWarnings) {
    // Without a code there is no text key to look up, so the paragraph stays empty.
    if (w.Code.empty()) {
      h.el("p", {{"class", "form-hint form-hint--warn"}});
      continue;
    }
    // The text key is built from the warning's code, so a new code needs a text under the same
    // prefix, with placeholders named like the entries in Params.
    h.el("p", {{"class", "form-hint form-hint--warn"}}, loc.Tf("plategroup.warn." + w.Code, warningData(w)));
  }
}

// Draws a finished view and calculates no tax itself. Show set to false suppresses the whole
// block.
void carTaxProvenance(web::Html& h, const i18n::Localizer& loc, const TaxProvenanceView& v) {
  if (!v.Show) return;
  h.el("details", {{"class", "tax-prov"}}, [&] {
    h.el("summary", {{"class", "tax-prov__summary"}}, loc.T("cardetail.fixkosten.tax_prov_summary"));
    h.el("div", {{"class", "tax-prov__body"}}, [&] {
      // The canton, basis, rule period, reform and component rows appear only for a computable
      // tax; otherwise one sentence naming the canton replaces them. The notes and the remarks
      // further down do not depend on that choice, except the one on an overridden amount.
      if (v.Computable) {
        h.el("dl", {{"class", "tax-prov__meta"}}, [&] {
          auto pair = [&](const char* key, const std::string& value) {
            h.el("dt", {}, loc.T(key));
            h.el("dd", {}, value);
          };
          pair("cardetail.fixkosten.tax_prov_canton", v.Canton);
          if (!v.Basis.empty()) pair("cardetail.fixkosten.tax_prov_basis", v.Basis);
          if (std::string period = taxRulePeriod(loc, v); !period.empty()) pair("cardetail.fixkosten.tax_prov_rule", period);
          // A reform year below 1 means that no date is set, so a year of 0 shows the undated
          // text, while 2030 is put into the dated one.
          if (v.ReformPending)
            pair("cardetail.fixkosten.tax_prov_reform",
                 v.ReformYear < 1 ? loc.T("cardetail.fixkosten.tax_reform_undated")
                                  : loc.Tf("cardetail.fixkosten.tax_reform_from", {{"Year", v.ReformYear}}));
        });
        if (!v.Components.empty()) {
          h.el("table", {{"class", "tax-prov__table"}}, [&] {
            h.el("tbody", {}, [&] {
              for (const auto& c : v.Components)
                h.el("tr", {}, [&] {
                  h.el("td", {}, c.Label);
                  h.el("td", {{"class", "tax-prov__chf"}}, c.CHF);
                });
            });
          });
        }
      } else {
        h.el("p", {{"class", "form-hint"}}, loc.Tf("cardetail.fixkosten.tax_not_computable", {{"Canton", v.Canton}}));
      }
      if (!v.Notes.empty()) {
        h.el("ul", {{"class", "tax-prov__notes"}}, [&] {
          for (const auto& n : v.Notes) h.el("li", {}, n);
        });
      }
      if (v.Provisional) h.el("p", {{"class", "form-hint"}}, loc.T("cardetail.fixkosten.tax_prov_provisional"));
      // A car that is not the bearer is told either that it pays a share or that it pays nothing,
      // depending on PlateGroupPaysShare.
      if (v.PlateGroupNonBearer)
        h.el("p", {{"class", "form-hint"}},
             loc.T(v.PlateGroupPaysShare ? "cardetail.fixkosten.tax_plategroup_share"
                                         : "cardetail.fixkosten.tax_plategroup_zero"));
      // The remark on an overridden amount needs the computed breakdown above it to refer to,
      // hence the second condition.
      if (v.Overridden && v.Computable)
        h.el("p", {{"class", "form-hint"}}, loc.T("cardetail.fixkosten.tax_prov_overridden"));
    });
  });
}

}  // namespace movantra::features::tax
