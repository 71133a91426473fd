/*
 * Passes a fixed list of entries to ui::InstallMenu in one call, so a frame can be rendered with
 * navigation although no feature has registered anything.
 */
#pragma once
// The program's main menu as its features register it, for the tests and
// test servers that render the frame without the program.
#include "ui/ui.hpp"

namespace movantra::testing {

// Call it before rendering a frame that should show the menu. Designated initializers must follow
// the order in which the struct declares its fields. A field left out takes the struct's default,
// as MinCars does in entries that name no minimum.
inline void installMenu() {
  ui::InstallMenu({
      {.ID = "uebersicht",
       .LabelKey = "nav.uebersicht",
       .Href = "/",
       .Icon = "clipboard-list",
       .Position = 10,
       .PhoneTabBar = true},
      {.ID = "fahrzeuge",
       .LabelKey = "nav.fahrzeuge",
       .Href = "/fahrzeuge",
       .Icon = "car",
       .Position = 20,
       .PhoneTabBar = true},
      {.ID = "vergleich",
       .LabelKey = "nav.vergleich",
       .Href = "/vergleich",
       .Icon = "scale",
       .Position = 30,
       .MinCars = 2},
      {.ID = "auswertungen",
       .LabelKey = "nav.auswertungen",
       .Href = "/auswertungen",
       .Icon = "chart-column",
       .Position = 40,
       .MinCars = 2},
      {.ID = "termine",
       .LabelKey = "nav.termine",
       .Href = "/termine",
       .Icon = "calendar-clock",
       .Position = 50,
       .PhoneTabBar = true},
      {.ID = "dokumente",
       .LabelKey = "nav.dokumente",
       .Href = "/dokumente",
       .Icon = "receipt",
       .Position = 60,
       .KickerKey = "documents.eyebrow"},
      {.ID = "einstellungen", .LabelKey = "nav.einstellungen", .Href = "/settings", .Icon = "settings", .Position = 70},
  });
}

}  // namespace movantra::testing
