/*
 * Holds the fixed demo data: the cars with their ownership, workshop and energy figures, the
 * facets of each workshop phrase, and the garages each car visits. Private builders fill these
 * tables once, on the first call of the matching accessor, and the accessors then hand out
 * references or lookups into them. The tables are joined by plain text: a car's id keys its
 * vendors, and a phrase in a car's workshop list keys its facet and cost range. A spelling changed
 * in one place must therefore change in the others.
 */
#include "seed/fleet.hpp"

#include <string_view>

namespace movantra::seed {

namespace {

// The initialiser is positional, so the argument order must follow the fields of EnergySeries. The
// steady flag is not passed here, which leaves the series to the fading in genEnergyFills.
EnergySeries series(std::string unit, double qtyMin, double qtyMax, double price, double diligence,
                    bool revival = false) {
  return EnergySeries{std::move(unit), qtyMin, qtyMax, price, diligence, revival};
}

// A log kept up year after year.
EnergySeries steadySeries(std::string unit, double qtyMin, double qtyMax, double price, double diligence) {
  // Revival is passed as false only to reach the flag after it. Steady makes genEnergyFills skip
  // the fading, so the diligence given here holds over the whole span.
  return EnergySeries{std::move(unit), qtyMin, qtyMax, price, diligence, false, true};
}

// Builds each car in its own block, so every c starts from the defaults and no field leaks from
// the car before. A field that is not assigned keeps its default, and other code reads meaning
// into that, such as an empty mfkCanton. The finished spec is moved into the vector.
std::vector<CarSpec> buildFleet() {
  std::vector<CarSpec> fleet;
  // Matches the ten blocks below; a further car would still work, at the cost of a reallocation.
  fleet.reserve(10);

  {
    CarSpec c;
    // The id is also the key in buildVendors; without a match there, workshopVendors returns an
    // empty list for the car.
    c.id = "saab", c.make = "Saab", c.model = "900 S", c.modelYear = 1992, c.category = "coupe";
    // The group steers the seasonal events: "car" gets tyre changes, "moto" gets winter storage
    // and a spring check, and other values get neither.
    c.vehicleGroup = "car", c.drivetrain = "benzin", c.ownerProfile = "collector";
    c.fuelConsumptionL100km = 9, c.fuelPricePerL = 1.7;
    c.color = "Tannengrün metallic", c.typeApproval = "1S0148", c.newPrice = 42000, c.powerKw = 104;
    c.displacementCcm = 1983, c.grossWeightKg = 1650, c.seats = 5;
    c.isCollector = true, c.isHistorical = true;
    // genEreignisse adds the inspection event only if the canton is set and the day count is above
    // zero. Here it falls 900 days before the clock's today, so it moves along with the clock.
    c.mfkCanton = "BE", c.mfkLastDaysAgo = 900, c.mfkNextDueInDays = 1290;
    c.insurancePerYear = 700, c.taxPerYear = 300;
    c.own = {.buyDate = "2012-06-27", .buyPrice = 11500, .buyKm = 194924, .nowKm = 318000, .estSell = 19500};
    c.workshopCount = 16, c.workshopCostMin = 80, c.workshopCostMax = 2200;
    // Each category weighted here also has a phrase list below. Keep the two in step when adding
    // or removing a category.
    c.workshopCategoryWeights = {{"werkstatt", 5}, {"upgrade", 3}, {"tires", 1}, {"other", 2}};
    // Every phrase must appear letter for letter in buildFacets, umlauts and punctuation included,
    // since the lookup there is by exact text.
    c.workshopPhrases = {
        {"werkstatt",
         {"MFK-Vorbereitung, Abgaswartung, Räder wechseln", "Kleiner Service, Zündung, Tachobeleuchtung",
          "Popoff ersetzen, Klimaservice", "Zylinderkopfdichtung ersetzen", "Wasserpumpe ersetzen",
          "Kupplungsgeberzylinder ersetzen", "Getriebe abdichten, Ölwechsel", "Benzinpumpe ersetzen",
          "Stossdämpfer + Motorenpanne lokalisieren"}},
        {"upgrade",
         {"Sportauspuff", "Einstellbarer Ladedruckregler", "Sperrdifferenzial", "Ladeluftkühler + Schläuche"}},
        {"tires", {"4 Reifen + Montage"}},
        {"other", {"Ersatzteile Kleinmaterial", "Dachhimmel neu bespannen"}},
    };
    // At 9 L/100 km, 42 to 58 L puts the fills 467 to 644 km apart. Nine in ten are kept at first,
    // then fewer as the log fades.
    c.energy = {series("L", 42, 58, 1.7, 0.9)};
    fleet.push_back(std::move(c));
  }
  {
    CarSpec c;
    c.id = "e30", c.make = "BMW", c.model = "E30 325i Cabriolet", c.modelYear = 1988, c.category = "convertible";
    c.vehicleGroup = "car", c.drivetrain = "benzin", c.ownerProfile = "collector", c.isPrimary = true;
    c.fuelConsumptionL100km = 10, c.fuelPricePerL = 1.7;
    c.color = "Zinnoberrot", c.typeApproval = "1B5042", c.newPrice = 48000, c.powerKw = 125;
    c.displacementCcm = 2494, c.grossWeightKg = 1560, c.seats = 4;
    c.isCollector = true, c.isHistorical = true;
    c.mfkCanton = "BE", c.mfkLastDaysAgo = 430, c.mfkNextDueInDays = 1760;
    c.insurancePerYear = 600, c.taxPerYear = 220;
    // Only 41500 km lie between purchase and now. For a car driven this little, the day limits in
    // genEnergyFills can thin the log long before the km limits do.
    c.own = {.buyDate = "2013-04-18", .buyPrice = 7400, .buyKm = 172000, .nowKm = 213500, .estSell = 22500};
    c.workshopCount = 8, c.workshopCostMin = 180, c.workshopCostMax = 2400;
    c.workshopCategoryWeights = {{"werkstatt", 4}, {"other", 2}, {"tires", 1}};
    c.workshopPhrases = {
        {"werkstatt",
         {"Kleiner Service, Verschleissteile", "Service: Öl, Zündkerzen, Bremsflüssigkeit",
          "Zahnriemen + Wasserpumpe", "Bremsen rundum erneuert", "Kupplung ersetzt"}},
        {"other", {"Verdeck erneuert", "Rostvorsorge Radläufe, Unterboden", "Chromleisten aufbereitet"}},
        {"tires", {"Sommerreifen (Satz) + Montage"}},
    };
    // These quantities at 10 L/100 km mean a fill every 340 to 480 km.
    c.energy = {series("L", 34, 48, 1.7, 0.85)};
    c.newestTyresDate = "2022-04-09";
    fleet.push_back(std::move(c));
  }
  {
    CarSpec c;
    c.id = "9000", c.make = "Saab", c.model = "9000 Aero", c.modelYear = 1993, c.category = "sedan";
    c.vehicleGroup = "car", c.drivetrain = "benzin", c.ownerProfile = "collector";
    c.fuelConsumptionL100km = 7.5, c.fuelPricePerL = 1.7;
    c.color = "Schwarz", c.typeApproval = "1S0167", c.newPrice = 55000, c.powerKw = 165;
    c.displacementCcm = 2290, c.grossWeightKg = 1780, c.seats = 5;
    c.isCollector = true, c.isHistorical = true;
    c.mfkCanton = "BE", c.mfkLastDaysAgo = 1500, c.mfkNextDueInDays = 690;
    c.insurancePerYear = 550, c.taxPerYear = 220;
    // The gap between the two readings, 46400 km, is the distance the log has to fill. The low
    // purchase price is not tied to the workshop figures below.
    c.own = {.buyDate = "2016-11-12", .buyPrice = 650, .buyKm = 172000, .nowKm = 218400, .estSell = 6800};
    c.workshopCount = 4, c.workshopCostMin = 150, c.workshopCostMax = 1900;
    c.workshopCategoryWeights = {{"werkstatt", 2}, {"other", 1}, {"tires", 1}};
    c.workshopPhrases = {
        {"werkstatt", {"MFK-Vorbereitung, Bremsen, Auspuff", "Zündkassette + Kerzen ersetzt", "Kleiner Service"}},
        {"other", {"Rostreparatur Kotflügel"}},
        {"tires", {"Occasion-Reifen (Satz)"}},
    };
    // A sparser log than the other petrol cars: 0.55 at first, 0.165 after the first fade and
    // 0.0605 after the second, unless the fallback to the first fill applies.
    c.energy = {series("L", 40, 55, 1.7, 0.55)};
    c.newestTyresDate = "2023-05-20";
    fleet.push_back(std::move(c));
  }
  {
    CarSpec c;
    c.id = "merct1", c.make = "Mercedes-Benz", c.model = "T1 310 4x4", c.modelYear = 1992;
    // The group "rv" matches neither branch for seasonal events in genEreignisse, so tyre changes
    // and winter storage would be absent even if the van were not sold.
    c.category = "kastenwagen", c.vehicleGroup = "rv", c.drivetrain = "diesel";
    c.fuelConsumptionL100km = 17.5, c.fuelPricePerL = 1.85;
    c.vin = "WDB60232217100481", c.licensePlate = "BE 418203", c.color = "grau/schwarz";
    c.stammnummer = "412.563.908", c.typeApproval = "5M4635", c.powerKw = 77;
    c.displacementCcm = 2296, c.kerbWeightKg = 2800, c.grossWeightKg = 3500, c.seats = 2;
    c.payloadKg = 700, c.trailerLoadKg = 2000;
    c.firstReg = "1992-03-26";
    c.insurancePerYear = 900, c.taxPerYear = 500;
    // A sold car carries its sale date, price and km in place of nowKm and estSell. The sold flag
    // alone makes genEreignisse return nothing, so the flag and the sale fields belong together.
    c.own = {.buyDate = "2019-03-16",
             .buyPrice = 20000,
             .buyKm = 17230,
             .sold = true,
             .sellDate = "2025-05-15",
             .sellPrice = 65000,
             .sellKm = 75000};
    // An entry with a set date, amount and km. Its km of 17770 lies 540 above the purchase reading
    // and its date lies inside the ownership, which any edit should preserve. The description has
    // a facet in buildFacets but no cost range, so phraseCostRange returns nothing for it.
    c.fixed = {SeedEntry{.date = "2021-05-01",
                         .description = "Wohnmobilausbau (Möbel, Küche, Sanitär, Elektrik)",
                         .category = "upgrade",
                         .amount = 71500,
                         .km = 17770}};
    c.workshopCount = 9, c.workshopCostMin = 90, c.workshopCostMax = 2700;
    c.workshopCategoryWeights = {{"upgrade", 4}, {"werkstatt", 3}, {"other", 2}};
    c.workshopPhrases = {
        {"upgrade",
         {"Felgen + Geländereifen", "Dachzelt-Vorbereitung, Antenne, Router", "Solaranlage + Zusatzbatterie",
          "Aussenküche nachgerüstet"}},
        {"werkstatt",
         {"Grosser Service: Öl, Filter, Bremsen, Auspuff", "Service: Öl, Schmierung, Verteilergetriebe",
          "MFK-Vorbereitung, Rostreparaturen, Bremsen"}},
        {"other", {"Campingausrüstung", "Zubehör Kleinmaterial"}},
    };
    // The heavy consumption makes for short gaps: 45 L at 17.5 L/100 km lasts 257 km, and 65 L
    // lasts 371 km.
    c.energy = {series("L", 45, 65, 1.85, 0.8)};
    fleet.push_back(std::move(c));
  }
  {
    CarSpec c;
    c.id = "alpina", c.make = "Alpina", c.model = "B3 Biturbo Touring E91", c.modelYear = 2009;
    c.category = "station_wagon", c.vehicleGroup = "car", c.drivetrain = "benzin", c.ownerProfile = "collector";
    c.fuelConsumptionL100km = 10, c.fuelPricePerL = 1.8;
    c.vin = "WAPBF91A09LB27365", c.licensePlate = "BE 306175", c.color = "Saphirschwarz";
    c.typeApproval = "1AF755", c.newPrice = 92000, c.powerKw = 265;
    c.displacementCcm = 2979, c.grossWeightKg = 2010, c.seats = 5, c.emissionClass = 5;
    c.isCollector = true;
    // Both day counts are relative, so the last inspection stays 620 days in the past whenever the
    // data is generated.
    c.mfkCanton = "BE", c.mfkLastDaysAgo = 620, c.mfkNextDueInDays = 470;
    c.insurancePerYear = 1350, c.taxPerYear = 580;
    c.own = {.buyDate = "2023-07-07", .buyPrice = 14000, .buyKm = 221750, .nowKm = 250000, .estSell = 11500};
    c.workshopCount = 6, c.workshopCostMin = 200, c.workshopCostMax = 2900;
    c.workshopCategoryWeights = {{"werkstatt", 3}, {"other", 2}, {"tires", 1}};
    c.workshopPhrases = {
        {"werkstatt",
         {"Automat Öl+Filter, Verteilergetriebe, Querlenker", "MFK-Vorbereitung, Stossdämpfer HA, Licht",
          "ABS-Sensor, Magnetband entrostet"}},
        {"other", {"Lenkradspange, Navi-Update, Batterie", "Gasfeder Heckklappe, Zuziehgriff"}},
        {"tires", {"Winterräder"}},
    };
    // The price is a midpoint: genEnergyFills scales it from 0.9 to 1.1 along the km range. Before
    // the random spread, 1.8 runs from about 1.62 up to 1.98 per litre.
    c.energy = {series("L", 38, 52, 1.8, 0.9)};
    fleet.push_back(std::move(c));
  }
  {
    CarSpec c;
    c.id = "530d", c.make = "BMW", c.model = "530d Touring xDrive", c.modelYear = 2017;
    c.category = "station_wagon", c.vehicleGroup = "car", c.drivetrain = "diesel", c.isPrimary = true;
    c.fuelConsumptionL100km = 6.5, c.fuelPricePerL = 1.85;
    c.vin = "WBAJL71060BH52918", c.licensePlate = "BE 527394", c.color = "Carbonschwarz";
    c.typeApproval = "1BJ855", c.newPrice = 88000, c.powerKw = 195;
    c.displacementCcm = 2993, c.grossWeightKg = 2295, c.seats = 5, c.emissionClass = 6;
    c.mfkCanton = "BE", c.mfkLastDaysAgo = 340, c.mfkNextDueInDays = 1120;
    c.insurancePerYear = 1250, c.taxPerYear = 560;
    // With 91000 km to cover, a fading series would be in its thinnest phase well before the end,
    // which is where the steady series below makes the difference.
    c.own = {.buyDate = "2021-08-01", .buyPrice = 28000, .buyKm = 130000, .nowKm = 221000};
    c.workshopCount = 6, c.workshopCostMin = 250, c.workshopCostMax = 1400;
    c.workshopCategoryWeights = {{"werkstatt", 3}, {"tires", 1}, {"other", 1}};
    c.workshopPhrases = {
        {"werkstatt",
         {"Service: Öl, Filter, Bremsbeläge", "Zahnriemen + Wasserpumpe", "Bremsscheiben vorne + hinten"}},
        {"tires", {"Sommer + Winterreifen inkl. Montage"}},
        {"other", {"Kleinmaterial, Wischerblätter"}},
    };
    // Stays at 0.95 to the end, where a fading series would sink to about 0.10. The average fill
    // of 53.5 L lasts 823 km, so the 91000 km give roughly 110 fills.
    c.energy = {steadySeries("L", 45, 62, 1.85, 0.95)};
    fleet.push_back(std::move(c));
  }
  {
    CarSpec c;
    c.id = "q4etron", c.make = "Audi", c.model = "Q4 e-tron", c.modelYear = 2023, c.category = "suv";
    c.vehicleGroup = "car", c.drivetrain = "elektro";
    // A car with only a kWh series needs just the electric consumption. genEnergyFills picks the
    // figure by the unit of the series and returns nothing if that figure is zero.
    c.consumptionKwh100km = 18.5, c.pricePerKwh = 0.28;
    c.vin = "WAUZZZFZ3PP041762", c.licensePlate = "BE 690412", c.color = "Navarrablau";
    c.typeApproval = "1AS218", c.newPrice = 57000, c.powerKw = 150;
    c.grossWeightKg = 2480, c.seats = 5;
    // No inspection canton is assigned for this car, so genEreignisse adds no "MFK bestanden"
    // entry for it.
    c.insurancePerYear = 1400;
    c.own = {.buyDate = "2023-06-01", .buyPrice = 46000, .buyKm = 8000, .nowKm = 42000};
    c.workshopCount = 2, c.workshopCostMin = 150, c.workshopCostMax = 900;
    c.workshopCategoryWeights = {{"tires", 1}, {"other", 1}};
    c.workshopPhrases = {
        {"tires", {"Sommer + Winterreifen inkl. Montage"}},
        {"other", {"Software-Update, Kleinmaterial"}},
    };
    // Steady at a low level: about three in ten charges are logged from start to end. A charge of
    // 25 to 45 kWh at 18.5 kWh/100 km covers 135 to 243 km.
    c.energy = {steadySeries("kWh", 25, 45, 0.28, 0.3)};
    fleet.push_back(std::move(c));
  }
  {
    CarSpec c;
    c.id = "r12", c.make = "BMW", c.model = "R12", c.modelYear = 2024, c.category = "naked";
    // Besides the seasonal events, "moto" makes genEnergyFills move each fill date through
    // ridingSeasonDate, and pull it back if it passes the end of the window.
    c.vehicleGroup = "moto", c.drivetrain = "benzin";
    c.fuelConsumptionL100km = 5.5, c.fuelPricePerL = 1.7;
    c.vin = "WB10J5109R6N38247", c.licensePlate = "BE 27461", c.color = "Schwarz Storm";
    c.typeApproval = "6BA442", c.newPrice = 16400, c.powerKw = 80;
    c.displacementCcm = 1170, c.seats = 2;
    c.insurancePerYear = 380, c.taxPerYear = 70;
    // From 50 to 4200 km there is room for only about 16 fills of 14 L at 5.5 L/100 km, so every
    // change to the quantities shows clearly in this log.
    c.own = {.buyDate = "2024-04-01", .buyPrice = 15500, .buyKm = 50, .nowKm = 4200};
    c.workshopCount = 3, c.workshopCostMin = 150, c.workshopCostMax = 450;
    c.workshopCategoryWeights = {{"werkstatt", 2}, {"other", 1}};
    c.workshopPhrases = {
        {"werkstatt", {"Einfahrservice", "Saisonservice: Öl, Ventile, Kette"}},
        {"other", {"Kofferset, Kleinmaterial", "Tankrucksack, Kettenspray"}},
    };
    c.energy = {series("L", 12, 16, 1.7, 0.95)};
    fleet.push_back(std::move(c));
  }
  {
    CarSpec c;
    c.id = "superb", c.make = "Skoda", c.model = "Superb iV", c.modelYear = 2021, c.category = "sedan";
    c.vehicleGroup = "car", c.drivetrain = "phev", c.ownerProfile = "pro", c.isPrimary = true;
    c.fuelConsumptionL100km = 6.5, c.fuelPricePerL = 1.85;
    // Both consumptions are set because the car has two series. The electric share of 0.6 goes to
    // the kWh series and the remaining 0.4 to the fuel series.
    c.consumptionKwh100km = 16, c.pricePerKwh = 0.28, c.electricShare = 0.6, c.electricRangeKm = 55;
    c.color = "Business-Grau", c.typeApproval = "1SL466", c.newPrice = 52000, c.powerKw = 115;
    c.displacementCcm = 1395, c.grossWeightKg = 2130, c.seats = 5, c.emissionClass = 6;
    c.mfkCanton = "BE", c.mfkLastDaysAgo = 210, c.mfkNextDueInDays = 1250;
    c.firstReg = "2021-03-15";
    c.insurancePerYear = 1150, c.taxPerYear = 340;
    c.own = {.buyDate = "2021-03-15", .buyPrice = 44000, .buyKm = 15, .nowKm = 62000, .estSell = 21000};
    c.workshopCount = 5, c.workshopCostMin = 180, c.workshopCostMax = 1300;
    c.workshopCategoryWeights = {{"werkstatt", 3}, {"tires", 1}, {"other", 1}};
    c.workshopPhrases = {
        {"werkstatt",
         {"Service: Öl, Filter, Bremsflüssigkeit", "Bremsbeläge vorne, Achsvermessung",
          "Hochvolt-Batterie Systemcheck"}},
        {"tires", {"Sommer + Winterreifen inkl. Montage"}},
        {"other", {"Ladekabel Typ 2, Kleinmaterial"}},
    };
    // Having two entries is what switches on the sharing in genEnergyFills. A 39 L fill gives 600
    // km of driving on fuel, which at a share of 0.4 becomes 1500 km on the odometer. Each series
    // walks the km range by itself, so the entries of the two interleave by km.
    c.energy = {series("L", 34, 48, 1.85, 0.9), series("kWh", 7, 13, 0.28, 0.12)};
    fleet.push_back(std::move(c));
  }
  {
    CarSpec c;
    c.id = "i3", c.make = "BMW", c.model = "i3", c.modelYear = 2017, c.category = "hatchback";
    c.vehicleGroup = "car", c.drivetrain = "elektro", c.ownerProfile = "pro";
    // With a single energy series the share stays at 1 in genEnergyFills whatever is set here; the
    // value would count there only if a second series were added.
    c.consumptionKwh100km = 14, c.pricePerKwh = 0.25, c.electricShare = 1, c.electricRangeKm = 150;
    c.color = "Braun metallic", c.typeApproval = "1BJ349", c.newPrice = 48000, c.powerKw = 125;
    c.grossWeightKg = 1670, c.seats = 4;
    c.mfkCanton = "BE", c.mfkLastDaysAgo = 640, c.mfkNextDueInDays = 450;
    // Earlier than the purchase date below, and the 21000 km at purchase fit a car bought used.
    // Events are measured against the purchase date, not this one.
    c.firstReg = "2017-06-10";
    c.insurancePerYear = 780;
    c.own = {.buyDate = "2019-08-20", .buyPrice = 24500, .buyKm = 21000, .nowKm = 68000, .estSell = 9500};
    c.workshopCount = 4, c.workshopCostMin = 140, c.workshopCostMax = 950;
    c.workshopCategoryWeights = {{"werkstatt", 2}, {"tires", 1}, {"other", 1}};
    c.workshopPhrases = {
        {"werkstatt", {"Service: Bremsflüssigkeit, Innenraumfilter", "Bremsen entrostet (Rekuperation)"}},
        {"tires", {"Sommerreifen (Schmalreifen)"}},
        {"other", {"12V-Batterie, Kleinmaterial"}},
    };
    // A charge of 18 to 32 kWh covers 129 to 229 km. One in four is logged at first, and the share
    // fades from there because the series is not steady.
    c.energy = {series("kWh", 18, 32, 0.25, 0.25)};
    fleet.push_back(std::move(c));
  }
  return fleet;
}

// Reason comes before set, so a tag that has a set but no reason must pass an empty string in
// between. Mounted is left alone here, unlike in eventTag.
model::ServiceItemTag tag(std::string item, std::string reason = {}, std::string set = {}) {
  model::ServiceItemTag t;
  t.Item = std::move(item);
  t.Reason = std::move(reason);
  t.Set = std::move(set);
  return t;
}

using Facets = std::map<std::string, PhraseFacet, std::less<>>;

// Fills the map in three passes: bare phrases, phrases with tags and perhaps invoice lines, then
// the cost ranges. The costs must come last, because add replaces a whole facet and would wipe a
// range already stored.
Facets buildFacets() {
  Facets f;
  // Phrases that are recorded by the owner, with neither tags nor lines.
  for (const char* phrase :
       {"Ersatzteile Kleinmaterial", "Dachhimmel neu bespannen", "Verdeck erneuert",
        "Dachzelt-Vorbereitung, Antenne, Router", "Solaranlage + Zusatzbatterie", "Aussenküche nachgerüstet",
        "Campingausrüstung", "Zubehör Kleinmaterial", "Lenkradspange, Navi-Update, Batterie",
        "Gasfeder Heckklappe, Zuziehgriff", "Software-Update, Kleinmaterial", "Kofferset, Kleinmaterial",
        "Tankrucksack, Kettenspray", "Ladekabel Typ 2, Kleinmaterial", "12V-Batterie, Kleinmaterial",
        "Wohnmobilausbau (Möbel, Küche, Sanitär, Elektrik)"}) {
    // The empty facet still matters: it makes the phrase a known one and gives the cost pass
    // something to fill in.
    f[phrase] = {};
  }
  auto add = [&](std::string phrase, std::vector<model::ServiceItemTag> items,
                 std::vector<PositionTemplate> positions = {}) {
    // Assigning replaces any facet under the same phrase, so with a duplicate the later call wins.
    // Leaving out the positions gives a tagged facet without invoice lines.
    f[std::move(phrase)] = PhraseFacet{std::move(items), std::move(positions)};
  };
  add("MFK-Vorbereitung, Abgaswartung, Räder wechseln", {tag("exhaust", "mfk"), tag("seasonal_swap", "seasonal")});
  add("Kleiner Service, Zündung, Tachobeleuchtung", {tag("oil", "preventive"), tag("spark_plugs", "wear")});
  add("Popoff ersetzen, Klimaservice", {tag("turbocharger", "wear")});
  // The second list splits the bill into lines, each with a fraction and a category. The fractions
  // add up to 1, here 0.28 + 0.17 + 0.55, and the same holds for each split below. Keep that sum
  // when changing a line.
  add("Zylinderkopfdichtung ersetzen", {tag("oil_leak", "damage")},
      {{"Zylinderkopfdichtung + Dichtsatz", 0.28, "werkstatt"},
       {"Kopf planen (Fremdleistung)", 0.17, "werkstatt"},
       {"Arbeit", 0.55, "werkstatt"}});
  add("Wasserpumpe ersetzen", {tag("water_pump", "wear"), tag("coolant", "preventive")});
  add("Kupplungsgeberzylinder ersetzen", {tag("clutch", "wear")});
  add("Getriebe abdichten, Ölwechsel", {tag("transmission_oil", "preventive"), tag("oil_leak", "age")});
  add("Benzinpumpe ersetzen", {tag("fuel_filter", "damage")});
  add("Stossdämpfer + Motorenpanne lokalisieren", {tag("shocks", "wear")});
  // Upgrades carry no reason, as nothing was worn or due; the tag only names the item the work
  // touched.
  add("Sportauspuff", {tag("exhaust")});
  add("Einstellbarer Ladedruckregler", {tag("turbocharger")});
  add("Sperrdifferenzial", {tag("diff_oil")});
  add("Ladeluftkühler + Schläuche", {tag("hoses"), tag("radiator")});
  // The invoice lines use the category "tires", the one under which the car lists this phrase, and
  // not "werkstatt".
  add("4 Reifen + Montage", {tag("tires", "wear", "Sommer")},
      {{"4 Reifen", 0.78, "tires"}, {"Montage + Auswuchten", 0.22, "tires"}});
  add("Kleiner Service, Verschleissteile", {tag("oil", "preventive")});
  add("Service: Öl, Zündkerzen, Bremsflüssigkeit",
      {tag("oil", "preventive"), tag("spark_plugs", "wear"), tag("brake_fluid", "preventive")});
  add("Bremsen rundum erneuert",
      {tag("brake_discs_front", "wear"), tag("brake_pads_front", "wear"), tag("brake_discs_rear", "wear"),
       tag("brake_pads_rear", "wear")},
      {{"Bremsscheiben + Beläge vorne", 0.34, "werkstatt"},
       {"Bremsscheiben + Beläge hinten", 0.30, "werkstatt"},
       {"Arbeit", 0.36, "werkstatt"}});
  add("Kupplung ersetzt", {tag("clutch", "wear")});
  add("Rostvorsorge Radläufe, Unterboden", {tag("rustproofing", "preventive")});
  add("Chromleisten aufbereitet", {tag("detailing")});
  add("Sommerreifen (Satz) + Montage", {tag("tires", "wear", "Sommer")});
  add("MFK-Vorbereitung, Bremsen, Auspuff", {tag("brake_pads_front", "mfk"), tag("exhaust", "mfk")});
  add("Zündkassette + Kerzen ersetzt", {tag("ignition_coils", "damage"), tag("spark_plugs", "wear")});
  add("Kleiner Service", {tag("oil", "preventive")});
  add("Rostreparatur Kotflügel", {tag("welding", "age")});
  add("Occasion-Reifen (Satz)", {tag("tires", "wear", "Sommer")});
  // The empty reason is only there to reach the set argument.
  add("Felgen + Geländereifen", {tag("tires", "", "Gelände")});
  add("Grosser Service: Öl, Filter, Bremsen, Auspuff",
      {tag("oil", "preventive"), tag("air_filter", "preventive"), tag("brake_pads_front", "wear"),
       tag("exhaust", "wear")},
      {{"Motorenöl + Filter", 0.18, "werkstatt"},
       {"Bremsbeläge + Scheiben", 0.24, "werkstatt"},
       {"Auspuff Mitteltopf", 0.21, "werkstatt"},
       {"Arbeit", 0.37, "werkstatt"}});
  add("Service: Öl, Schmierung, Verteilergetriebe", {tag("oil", "preventive"), tag("transmission_oil", "preventive")});
  add("MFK-Vorbereitung, Rostreparaturen, Bremsen", {tag("brake_pads_front", "mfk"), tag("brake_fluid", "mfk")});
  add("Automat Öl+Filter, Verteilergetriebe, Querlenker",
      {tag("transmission_oil", "preventive"), tag("diff_oil", "preventive"), tag("wheel_bearing", "wear")},
      {{"ATF + Filtersatz", 0.26, "werkstatt"},
       {"Querlenker vorne (Satz)", 0.31, "werkstatt"},
       {"Arbeit", 0.43, "werkstatt"}});
  add("MFK-Vorbereitung, Stossdämpfer HA, Licht", {tag("shocks", "mfk")});
  add("ABS-Sensor, Magnetband entrostet", {tag("wheel_bearing", "damage")});
  add("Winterräder", {tag("tires", "seasonal", "Winter")});
  add("Service: Öl, Filter, Bremsbeläge",
      {tag("oil", "preventive"), tag("air_filter", "preventive"), tag("brake_pads_front", "wear")},
      {{"Motorenöl 0W-30 + Ölfilter", 0.22, "werkstatt"},
       {"Bremsbeläge vorne", 0.26, "werkstatt"},
       {"Arbeit", 0.52, "werkstatt"}});
  // One facet serves every car that lists the phrase, here the e30 and the 530d. A change made for
  // one car changes the other too.
  add("Zahnriemen + Wasserpumpe", {tag("timing_belt", "preventive"), tag("water_pump", "preventive")},
      {{"Zahnriemensatz + Spannrolle", 0.30, "werkstatt"},
       {"Wasserpumpe", 0.14, "werkstatt"},
       {"Arbeit", 0.56, "werkstatt"}});
  add("Bremsscheiben vorne + hinten", {tag("brake_discs_front", "wear"), tag("brake_discs_rear", "wear")});
  // Two tags with the same item but different sets, so one visit records both the summer and the
  // winter tyres.
  add("Sommer + Winterreifen inkl. Montage", {tag("tires", "wear", "Sommer"), tag("tires", "wear", "Winter")},
      {{"Sommerreifen (Satz)", 0.40, "tires"},
       {"Winterreifen (Satz)", 0.42, "tires"},
       {"Montage + Auswuchten", 0.18, "tires"}});
  add("Kleinmaterial, Wischerblätter", {tag("wiper_blades", "wear")});
  add("Einfahrservice", {tag("oil", "preventive"), tag("valve_clearance", "preventive")});
  add("Saisonservice: Öl, Ventile, Kette",
      {tag("oil", "preventive"), tag("valve_clearance", "preventive"), tag("chain_drive", "wear")});
  add("Service: Öl, Filter, Bremsflüssigkeit",
      {tag("oil", "preventive"), tag("air_filter", "preventive"), tag("brake_fluid", "preventive")});
  add("Bremsbeläge vorne, Achsvermessung", {tag("brake_pads_front", "wear"), tag("wheel_alignment", "wear")});
  add("Hochvolt-Batterie Systemcheck", {tag("battery_coolant", "preventive")});
  add("Service: Bremsflüssigkeit, Innenraumfilter", {tag("brake_fluid", "preventive"), tag("cabin_filter", "preventive")});
  add("Bremsen entrostet (Rekuperation)", {tag("brake_discs_front", "age")});
  add("Sommerreifen (Schmalreifen)", {tag("tires", "wear", "Sommer")});

  // What each kind of work costs in a Bernese garage, in CHF: small parts
  // tens of francs, a service some hundreds, a tyre set with fitting up to
  // well over a thousand, engine and body work more.
  struct CostRange {
    const char* phrase;
    double min, max;
  };
  // The headings group phrases by the car that lists them first; a phrase shared with a later car
  // stands only once. Each phrase in a car's workshop list has a row here.
  const CostRange costs[] = {
      // saab
      {"MFK-Vorbereitung, Abgaswartung, Räder wechseln", 350, 850},
      {"Kleiner Service, Zündung, Tachobeleuchtung", 280, 620},
      {"Popoff ersetzen, Klimaservice", 250, 600},
      {"Zylinderkopfdichtung ersetzen", 1600, 2600},
      {"Wasserpumpe ersetzen", 450, 900},
      {"Kupplungsgeberzylinder ersetzen", 300, 650},
      {"Getriebe abdichten, Ölwechsel", 400, 1100},
      {"Benzinpumpe ersetzen", 450, 950},
      {"Stossdämpfer + Motorenpanne lokalisieren", 800, 1600},
      {"Sportauspuff", 900, 1900},
      {"Einstellbarer Ladedruckregler", 250, 600},
      {"Sperrdifferenzial", 1400, 2600},
      {"Ladeluftkühler + Schläuche", 700, 1400},
      {"4 Reifen + Montage", 450, 900},
      {"Ersatzteile Kleinmaterial", 40, 180},
      {"Dachhimmel neu bespannen", 450, 900},
      // e30
      {"Kleiner Service, Verschleissteile", 250, 550},
      {"Service: Öl, Zündkerzen, Bremsflüssigkeit", 350, 700},
      {"Zahnriemen + Wasserpumpe", 800, 1600},
      {"Bremsen rundum erneuert", 900, 1700},
      {"Kupplung ersetzt", 1200, 2200},
      {"Verdeck erneuert", 1500, 2800},
      {"Rostvorsorge Radläufe, Unterboden", 350, 900},
      {"Chromleisten aufbereitet", 150, 450},
      {"Sommerreifen (Satz) + Montage", 450, 850},
      // 9000
      {"MFK-Vorbereitung, Bremsen, Auspuff", 600, 1400},
      {"Zündkassette + Kerzen ersetzt", 450, 900},
      {"Kleiner Service", 250, 500},
      {"Rostreparatur Kotflügel", 600, 1500},
      {"Occasion-Reifen (Satz)", 150, 350},
      // merct1
      {"Felgen + Geländereifen", 1800, 3200},
      {"Dachzelt-Vorbereitung, Antenne, Router", 600, 1400},
      {"Solaranlage + Zusatzbatterie", 1500, 2800},
      {"Aussenküche nachgerüstet", 900, 2000},
      {"Grosser Service: Öl, Filter, Bremsen, Auspuff", 1300, 2400},
      {"Service: Öl, Schmierung, Verteilergetriebe", 450, 900},
      {"MFK-Vorbereitung, Rostreparaturen, Bremsen", 900, 2200},
      {"Campingausrüstung", 250, 900},
      {"Zubehör Kleinmaterial", 40, 200},
      // alpina
      {"Automat Öl+Filter, Verteilergetriebe, Querlenker", 1400, 2600},
      {"MFK-Vorbereitung, Stossdämpfer HA, Licht", 900, 1800},
      {"ABS-Sensor, Magnetband entrostet", 350, 800},
      {"Lenkradspange, Navi-Update, Batterie", 300, 700},
      {"Gasfeder Heckklappe, Zuziehgriff", 120, 350},
      {"Winterräder", 1200, 2400},
      // 530d, q4etron, superb
      {"Service: Öl, Filter, Bremsbeläge", 600, 1100},
      {"Bremsscheiben vorne + hinten", 900, 1600},
      {"Sommer + Winterreifen inkl. Montage", 900, 1800},
      {"Kleinmaterial, Wischerblätter", 30, 90},
      {"Software-Update, Kleinmaterial", 80, 250},
      {"Service: Öl, Filter, Bremsflüssigkeit", 450, 850},
      {"Bremsbeläge vorne, Achsvermessung", 400, 750},
      {"Hochvolt-Batterie Systemcheck", 150, 350},
      {"Ladekabel Typ 2, Kleinmaterial", 180, 350},
      // r12
      {"Einfahrservice", 250, 450},
      {"Saisonservice: Öl, Ventile, Kette", 350, 700},
      {"Kofferset, Kleinmaterial", 500, 1200},
      {"Tankrucksack, Kettenspray", 180, 420},
      // i3
      {"Service: Bremsflüssigkeit, Innenraumfilter", 200, 400},
      {"Bremsen entrostet (Rekuperation)", 250, 550},
      {"Sommerreifen (Schmalreifen)", 500, 900},
      {"12V-Batterie, Kleinmaterial", 180, 380},
  };
  for (const auto& c : costs) {
    // The lookup creates a missing key, so a misspelt phrase would not fail but add a stray facet
    // with costs and no tags, while the intended one stayed without a range. Only the two cost
    // fields are written, so tags and lines from the earlier passes survive.
    auto& facet = f[c.phrase];
    facet.costMin = c.min;
    facet.costMax = c.max;
  }
  return f;
}

// Maps a car id to the garages it visits; each id from buildFleet has at least one. The
// transparent comparator lets workshopVendors search with a string_view without building a string.
std::map<std::string, std::vector<std::string>, std::less<>> buildVendors() {
  // A string_view does not convert to std::string implicitly, so the shared name constants are
  // converted by hand to stand beside plain literals in one list.
  auto s = [](std::string_view v) { return std::string(v); };
  return {
      {"saab", {s(kFamilyGarage1), "Garage Nordstern"}},
      {"e30", {s(kFamilyGarage1), s(kFamilyGarage2)}},
      {"9000", {s(kFamilyGarage1)}},
      {"alpina", {s(kFamilyGarage2), s(kSportsCarService)}},
      {"merct1", {s(kFamilyGarage1), "Nutzfahrzeuge Aaretal AG"}},
      {"530d", {s(kFamilyGarage3), s(kFamilyGarage2)}},
      {"q4etron", {"Garage Seeland AG"}},
      {"r12", {"Töff-Zentrum Aare"}},
      {"superb", {"Garage Aaretal AG"}},
      {"i3", {s(kFamilyGarage2)}},
  };
}

}  // namespace

// The static is built on the first call, and the language guarantees that this happens once even
// with several threads. The reference stays valid until the program ends, so callers need no copy.
const std::vector<CarSpec>& demoFleet() {
  static const std::vector<CarSpec> fleet = buildFleet();
  return fleet;
}

// Shares one map among all callers, built on first use. The map is const, so a lookup must go
// through find; operator[] would not compile.
const std::map<std::string, PhraseFacet, std::less<>>& phraseFacets() {
  static const Facets facets = buildFacets();
  return facets;
}

// Gives the lowest and highest price for a phrase, in that order. "Einfahrservice" yields 250 and
// 450.
std::optional<std::pair<double, double>> phraseCostRange(std::string_view phrase) {
  const auto& facets = phraseFacets();
  auto it = facets.find(phrase);
  // Two cases end up here alike: a phrase not in the map, and one whose facet never got a range.
  // An upper bound of zero or less counts as having no range.
  if (it == facets.end() || it->second.costMax <= 0) return std::nullopt;
  return std::pair{it->second.costMin, it->second.costMax};
}

// Returns a reference in every case, so an unknown id gives an empty list and not an error.
// Callers must check for empty before picking a garage.
const std::vector<std::string>& workshopVendors(std::string_view carID) {
  static const auto vendors = buildVendors();
  // Has to be static, because the returned reference would otherwise outlive the vector it points
  // to.
  static const std::vector<std::string> none;
  auto it = vendors.find(carID);
  // Both branches are const vectors of the same type, so the expression refers to one of them
  // directly and no temporary copy is made.
  return it == vendors.end() ? none : it->second;
}

}  // namespace movantra::seed
