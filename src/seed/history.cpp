// The demo's fixed history tables and the steps that write them: stamped
// booklet entries, service intervals, battery readings, valuations,
// impairments, exhaust-test dates, the profiles' settings and public
// garages, the business trips with one recorded track, the car shares and
// the cached narratives.
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/gojson.hpp"
#include "db/db.hpp"
#include "model/car.hpp"
#include "seed/history.hpp"

namespace movantra::seed {

namespace {

using std::string_view;

// ---- stamped booklet ----

constexpr string_view kG1 = kFamilyGarage1;
constexpr string_view kG2 = kFamilyGarage2;
constexpr string_view kG3 = kFamilyGarage3;
constexpr string_view kSport = kSportsCarService;

// The ids get the prefix "evt_sr-" when written. A trailing true marks a stamp from an earlier
// owner and ends up in prior_owner. The electric cars have an empty oil specification. The km here
// are written as they stand, without going through Odometers, so a new row needs a reading that
// fits between its neighbours.
const RecordSpec kServiceRecords[] = {
    {"saab-1",
     "saab",
     "2008-05-12",
     142000,
     "Jahresservice",
     "Garage Nordstern",
     {"oil", "air_filter"},
     "10W-40",
     true},
    {"saab-2",
     "saab",
     "2010-06-03",
     168000,
     "Grosser Service",
     "Garage Nordstern",
     {"oil", "spark_plugs", "brake_fluid"},
     "10W-40",
     true},
    {"saab-3", "saab", "2013-07-20", 205000, "Service nach Kauf", kG1, {"oil", "air_filter", "fuel_filter"}, "10W-40"},
    {"saab-4", "saab", "2015-06-11", 232000, "Jahresservice", kG1, {"oil", "brake_fluid"}, "10W-40"},
    {"saab-5",
     "saab",
     "2017-05-30",
     258000,
     "Grosser Service",
     kG1,
     {"oil", "spark_plugs", "air_filter", "coolant"},
     "10W-40"},
    {"saab-6", "saab", "2019-06-14", 276000, "Jahresservice", kG1, {"oil", "brake_fluid"}, "10W-40"},
    {"saab-7",
     "saab",
     "2021-07-02",
     292000,
     "Service + Zahnriemen",
     kG1,
     {"oil", "timing_belt", "water_pump"},
     "10W-40"},
    {"saab-8", "saab", "2023-06-20", 305000, "Jahresservice", kG1, {"oil", "air_filter"}, "10W-40"},
    {"saab-9", "saab", "2025-05-28", 314000, "Grosser Service", kG1, {"oil", "brake_fluid", "spark_plugs"}, "10W-40"},

    {"e30-1", "e30", "2014-05-10", 176500, "Service nach Kauf", kG1, {"oil", "air_filter", "spark_plugs"}, "20W-50"},
    {"e30-2", "e30", "2016-06-14", 182000, "Jahresservice", kG1, {"oil"}, "20W-50"},
    {"e30-3", "e30", "2018-05-22", 190400, "Service + Bremsflüssigkeit", kG1, {"oil", "brake_fluid"}, "20W-50"},
    {"e30-4", "e30", "2020-06-30", 196800, "Jahresservice", kG1, {"oil", "air_filter"}, "20W-50"},
    {"e30-5",
     "e30",
     "2022-04-12",
     203100,
     "Grosser Service",
     kG2,
     {"oil", "spark_plugs", "coolant", "brake_fluid"},
     "20W-50"},
    {"e30-6", "e30", "2024-06-08", 209400, "Jahresservice", kG1, {"oil"}, "20W-50"},

    {"9000-1", "9000", "2017-03-15", 175200, "Service nach Kauf", kG1, {"oil", "air_filter"}, "10W-40"},
    {"9000-2",
     "9000",
     "2024-08-20",
     210500,
     "Grosser Service (nach längerer Standzeit)",
     kG1,
     {"oil", "brake_fluid", "coolant", "spark_plugs"},
     "10W-40"},

    {"alp-1", "alpina", "2019-08-14", 178000, "Inspektion", kSport, {"oil", "cabin_filter"}, "5W-40", true},
    {"alp-2",
     "alpina",
     "2021-09-02",
     203000,
     "Grosse Inspektion",
     kSport,
     {"oil", "air_filter", "brake_fluid", "spark_plugs"},
     "5W-40",
     true},
    {"alp-3",
     "alpina",
     "2023-09-15",
     226000,
     "Service nach Kauf",
     kG2,
     {"oil", "cabin_filter", "brake_fluid"},
     "5W-40"},
    {"alp-4",
     "alpina",
     "2025-04-22",
     241000,
     "Inspektion + Automat-Ölwechsel",
     kG2,
     {"oil", "transmission_oil", "air_filter"},
     "5W-40"},

    {"530d-1", "530d", "2018-03-20", 42000, "Ölservice", kG2, {"oil"}, "0W-30", true},
    {"530d-2", "530d", "2019-05-14", 78000, "Fahrzeug-Check + Ölservice", kG2, {"oil", "cabin_filter"}, "0W-30", true},
    {"530d-3",
     "530d",
     "2020-06-08",
     112000,
     "Grosser Service",
     kG2,
     {"oil", "air_filter", "brake_fluid"},
     "0W-30",
     true},
    {"530d-4", "530d", "2021-09-10", 136000, "Service nach Kauf", kG3, {"oil", "cabin_filter"}, "0W-30"},
    {"530d-5", "530d", "2022-11-18", 162000, "Ölservice + Bremsen", kG3, {"oil", "brake_pads_front"}, "0W-30"},
    {"530d-6",
     "530d",
     "2024-01-25",
     189000,
     "Grosser Service",
     kG3,
     {"oil", "air_filter", "cabin_filter", "brake_fluid"},
     "0W-30"},
    {"530d-7", "530d", "2025-06-12", 212000, "Ölservice", kG3, {"oil"}, "0W-30"},

    {"mb-1", "merct1", "2019-06-05", 21000, "Service nach Kauf", kG1, {"oil", "air_filter", "fuel_filter"}, "15W-40"},
    {"mb-2", "merct1", "2021-04-18", 34000, "Grosser Service", kG1, {"oil", "brake_fluid", "diff_oil"}, "15W-40"},
    {"mb-3",
     "merct1",
     "2023-05-22",
     55000,
     "Service + Verteilergetriebe",
     kG1,
     {"oil", "transmission_oil", "diff_oil"},
     "15W-40"},
    {"mb-4", "merct1", "2024-09-30", 69000, "MFK-Service", kG1, {"oil", "brake_fluid", "exhaust"}, "15W-40"},

    {"q4-1", "q4etron", "2023-11-14", 15000, "Erst-Check", "Garage Seeland AG", {"cabin_filter"}, ""},
    {"q4-2",
     "q4etron",
     "2025-01-20",
     29000,
     "Service + Bremsflüssigkeit",
     "Garage Seeland AG",
     {"brake_fluid", "cabin_filter"},
     ""},
    {"q4-3", "q4etron", "2026-02-10", 39500, "Jahresservice", "Garage Seeland AG", {"cabin_filter"}, ""},

    {"r12-1", "r12", "2024-06-20", 1000, "Einfahrservice", "Töff-Zentrum Aare", {"oil", "valve_clearance"}, "15W-50"},
    {"r12-2",
     "r12",
     "2025-05-14",
     3200,
     "Saisonservice",
     "Töff-Zentrum Aare",
     {"oil", "chain_drive", "brake_fluid"},
     "15W-50"},

    {"sup-1", "superb", "2022-04-12", 15000, "Erstservice", "Garage Aaretal AG", {"oil", "cabin_filter"}, "5W-30"},
    {"sup-2", "superb", "2023-05-08", 29000, "Jahresservice", "Garage Aaretal AG", {"oil", "air_filter"}, "5W-30"},
    {"sup-3",
     "superb",
     "2024-06-20",
     43000,
     "Service + Bremsflüssigkeit",
     "Garage Aaretal AG",
     {"oil", "brake_fluid", "cabin_filter"},
     "5W-30"},
    {"sup-4",
     "superb",
     "2025-07-15",
     57000,
     "Grosser Service",
     "Garage Aaretal AG",
     {"oil", "air_filter", "brake_pads_front"},
     "5W-30"},

    {"i3-1", "i3", "2018-07-10", 12000, "Erst-Check", kG2, {"cabin_filter"}, "", true},
    {"i3-2", "i3", "2020-08-14", 30000, "Service nach Kauf", kG2, {"brake_fluid", "cabin_filter"}, ""},
    {"i3-3", "i3", "2022-09-02", 44000, "Jahresservice", kG2, {"brake_fluid"}, ""},
    {"i3-4",
     "i3",
     "2024-10-18",
     59000,
     "Service + Bremsen",
     kG2,
     {"brake_fluid", "brake_discs_front", "cabin_filter"},
     ""},
};

// ---- service intervals ----

struct IntervalSpec {
  string_view id;
  string_view carID;
  string_view item;
  // Zero goes into the table as 0, not as NULL. Each row sets a distance, a time span or both.
  int everyKm;
  int everyMonths;
  // Counted back from the car's odometer at seeding, so the remaining distance stays the same when
  // the fleet's current km change.
  std::int64_t kmAgo;  // 0: none given
  // Not read for seasonal_storage and spring_check, whose dates come from the journal's calendar
  // instead.
  int daysAgo;         // 0: none given
};

// The distances are chosen against the intervals to show different states. si-530d-oil was done
// 13500 km ago with an interval of 15000, which leaves 1500 km; si-i3-cf was done 31000 km ago
// with an interval of 30000 and is 1000 km over.
const IntervalSpec kServiceIntervals[] = {
    {"si-530d-oil", "530d", "oil", 15000, 12, 13500, 300},
    {"si-530d-bf", "530d", "brake_fluid", 0, 24, 0, 800},
    {"si-530d-cf", "530d", "cabin_filter", 30000, 24, 8000, 300},
    {"si-530d-af", "530d", "air_filter", 60000, 0, 20000, 0},
    {"si-530d-co", "530d", "coolant", 0, 60, 0, 900},
    {"si-530d-ti", "530d", "tires", 40000, 0, 36000, 0},
    {"si-alp-oil", "alpina", "oil", 15000, 12, 11000, 200},
    {"si-alp-bf", "alpina", "brake_fluid", 0, 24, 0, 400},
    {"si-alp-sp", "alpina", "spark_plugs", 60000, 0, 55000, 0},
    {"si-alp-ti", "alpina", "tires", 40000, 0, 12000, 0},
    {"si-q4-bf", "q4etron", "brake_fluid", 0, 24, 0, 500},
    {"si-q4-cf", "q4etron", "cabin_filter", 30000, 24, 26000, 400},
    {"si-q4-ti", "q4etron", "tires", 40000, 0, 30000, 0},
    {"si-q4-bc", "q4etron", "battery_coolant", 0, 120, 0, 1100},
    {"si-r12-oil", "r12", "oil", 10000, 12, 2500, 400},
    {"si-r12-ch", "r12", "chain_drive", 10000, 12, 1200, 200},
    {"si-r12-vc", "r12", "valve_clearance", 24000, 0, 3200, 0},
    {"si-r12-st", "r12", "seasonal_storage", 0, 12, 0, 250},
    {"si-r12-sc", "r12", "spring_check", 0, 12, 0, 120},
    {"si-sup-oil", "superb", "oil", 15000, 12, 14000, 260},
    {"si-sup-bf", "superb", "brake_fluid", 0, 24, 0, 380},
    {"si-sup-cf", "superb", "cabin_filter", 30000, 24, 9000, 380},
    {"si-sup-ti", "superb", "tires", 40000, 0, 20000, 0},
    {"si-i3-bf", "i3", "brake_fluid", 0, 24, 0, 300},
    {"si-i3-cf", "i3", "cabin_filter", 30000, 24, 31000, 700},
    {"si-i3-ti", "i3", "tires", 40000, 0, 15000, 0},
    {"si-saab-oil", "saab", "oil", 15000, 12, 6000, 240},
    {"si-saab-bf", "saab", "brake_fluid", 0, 24, 0, 620},
    {"si-e30-oil", "e30", "oil", 15000, 12, 4000, 180},
    {"si-e30-bf", "e30", "brake_fluid", 0, 24, 0, 900},
    {"si-9000-oil", "9000", "oil", 15000, 12, 9000, 500},
};

// ---- battery readings, valuations, impairments ----

struct SohSpec {
  string_view id;
  string_view carID;
  string_view date;
  // A fallback only: the written value comes from the car's odometer curve on that date, and this
  // number is used when there is no curve.
  std::int64_t km;
  // Percent, stored in soh_pct.
  double soh;
  string_view source;
  string_view note;
};

// Within each car the dates rise while the percentages fall from row to row. Keep both when adding
// a reading, or the battery would seem to recover.
const SohSpec kBatteryReadings[] = {
    {"br-q4-1", "q4etron", "2023-06-05", 1800, 100.0, "certificate", "Auslieferung"},
    {"br-q4-2", "q4etron", "2023-12-10", 9200, 98.6, "obd", ""},
    {"br-q4-3", "q4etron", "2024-06-18", 17800, 97.3, "dashboard", ""},
    {"br-q4-4", "q4etron", "2024-12-14", 25600, 96.1, "obd", ""},
    {"br-q4-5", "q4etron", "2025-06-20", 33100, 95.0, "dashboard", ""},
    {"br-q4-6", "q4etron", "2025-12-11", 39000, 94.1, "obd", "Service-Auslesung"},
    {"br-q4-7", "q4etron", "2026-06-15", 42000, 93.5, "dashboard", ""},
    {"br-i3-1", "i3", "2019-08-25", 21500, 93.0, "obd", "Auslesung beim Kauf"},
    {"br-i3-2", "i3", "2020-09-12", 31000, 91.2, "obd", ""},
    {"br-i3-3", "i3", "2022-03-08", 41500, 88.4, "dashboard", ""},
    {"br-i3-4", "i3", "2023-09-19", 50200, 86.1, "obd", ""},
    {"br-i3-5", "i3", "2025-04-06", 61000, 83.7, "obd", "Service-Auslesung"},
    {"br-i3-6", "i3", "2026-05-11", 67200, 82.4, "dashboard", ""},
    {"br-sup-1", "superb", "2021-03-20", 400, 100.0, "certificate", "Auslieferung"},
    {"br-sup-2", "superb", "2022-09-14", 22000, 96.2, "obd", ""},
    {"br-sup-3", "superb", "2024-06-20", 43000, 91.8, "obd", "Service-Auslesung"},
    {"br-sup-4", "superb", "2026-04-28", 60500, 88.3, "obd", ""},
};

// Valuations carry no km, so unlike the battery readings they need no odometer and no clock.
struct ValuationSpec {
  string_view id;
  string_view carID;
  string_view date;
  double value;
  string_view source;
  string_view note;
};

// Some of these figures are repeated in prose. The e30 goes from 7400 to 22500, which kE30Review
// gives as 22'500 Franken and more than three times the purchase price (3 x 7400 = 22200). The
// saab's rise since 2012 is told in kNarratives. Change the texts along with the numbers.
const ValuationSpec kValuations[] = {
    {"val-saab-1", "saab", "2012-06-27", 11500, "self_estimate", "Kauf"},
    {"val-saab-2", "saab", "2016-05-01", 13500, "price_guide", ""},
    {"val-saab-3", "saab", "2020-04-01", 16000, "appraisal", "Gutachten"},
    {"val-saab-4", "saab", "2023-06-01", 18000, "auction", "Vergleichsauktion"},
    {"val-saab-5", "saab", "2026-05-01", 19500, "appraisal", "Kurzgutachten"},
    {"val-e30-1", "e30", "2013-04-18", 7400, "self_estimate", "Kauf"},
    {"val-e30-2", "e30", "2019-06-01", 15000, "appraisal", ""},
    {"val-e30-3", "e30", "2026-05-01", 22500, "auction", ""},
    {"val-9k-1", "9000", "2016-11-12", 650, "self_estimate", "Kauf"},
    {"val-9k-2", "9000", "2026-05-01", 6800, "price_guide", ""},
    {"val-alp-1", "alpina", "2023-07-07", 14000, "self_estimate", "Kauf"},
    {"val-alp-2", "alpina", "2024-06-01", 15800, "price_guide", ""},
    {"val-alp-3", "alpina", "2025-06-01", 17200, "appraisal", ""},
    {"val-alp-4", "alpina", "2026-05-01", 18500, "insurance", "Versicherungswert"},
    {"val-530-1", "530d", "2021-08-01", 28000, "self_estimate", "Kauf"},
    {"val-530-2", "530d", "2024-06-01", 22000, "price_guide", ""},
    {"val-530-3", "530d", "2026-05-01", 18500, "price_guide", ""},
    {"val-q4-1", "q4etron", "2023-06-01", 46000, "self_estimate", "Kauf"},
    {"val-q4-2", "q4etron", "2024-06-01", 35000, "price_guide", ""},
    {"val-q4-3", "q4etron", "2026-05-01", 27000, "price_guide", ""},
    {"val-sup-1", "superb", "2021-03-15", 44000, "self_estimate", "Kauf"},
    {"val-sup-2", "superb", "2023-06-01", 31000, "price_guide", ""},
    {"val-sup-3", "superb", "2026-05-01", 21000, "price_guide", ""},
    {"val-i3-1", "i3", "2019-08-20", 24500, "self_estimate", "Kauf"},
    {"val-i3-2", "i3", "2022-06-01", 15000, "price_guide", ""},
    {"val-i3-3", "i3", "2026-05-01", 9500, "price_guide", ""},
    {"val-r12-1", "r12", "2024-04-01", 15500, "self_estimate", "Kauf"},
    {"val-r12-2", "r12", "2026-05-01", 13200, "price_guide", ""},
    {"val-mb-1", "merct1", "2019-03-16", 20000, "self_estimate", "Kauf"},
    {"val-mb-2", "merct1", "2021-06-01", 58000, "self_estimate", "Nach Ausbau"},
    {"val-mb-3", "merct1", "2025-05-15", 65000, "auction", "Verkaufspreis"},
};

struct ImpairmentSpec {
  string_view id;
  string_view carID;
  string_view occurredOn;
  // Used only when the odometer curve cannot give a reading for the date, as in SohSpec.
  std::int64_t km;
  string_view kind;
  string_view severity;
  // Goes into its own column; the German notes say the same in words, so the two must agree.
  bool repaired;
  string_view note;
};

// The 9000's rust is the one unrepaired case, which gives the demo both states.
const ImpairmentSpec kImpairments[] = {
    {"imp-alp-1", "alpina", "2024-08-12", 238000, "hail", "moderate", true,
     "Hagelschlag, fachgerecht instand gestellt"},
    {"imp-530-1", "530d", "2023-05-02", 150000, "cosmetic", "minor", true, "Parkrempler hinten rechts"},
    {"imp-9000-1", "9000", "2022-10-04", 199000, "other", "moderate", false,
     "Durchrostung Radlauf hinten links, nicht instand gestellt"},
    {"imp-sup-1", "superb", "2024-02-19", 38000, "accident", "minor", true,
     "Auffahrschaden Heck, Carrosserie instand gestellt"},
};

// Holds an age in days rather than a date, so the test looks equally recent whenever the demo is
// seeded.
struct AbgasSpec {
  string_view carID;
  int daysAgo;
};

// Cars missing from this list keep the abgas_last_date they already have.
const AbgasSpec kAbgasDates[] = {{"alpina", 730}, {"530d", 400}, {"superb", 250}};

// ---- settings and public garages ----

struct SettingSpec {
  string_view profile;
  string_view key;
  // Settings are stored as text, so hours and switches are written as strings too.
  string_view value;
};

// The pro profile is the only one with trip_keep_track here; it is also the owner of all seeded
// trips and of the recorded track.
const SettingSpec kSettingsBaseline[] = {
    {"pro", "work_hours_start", "8"},     {"pro", "work_hours_end", "18"},     {"pro", "trip_keep_track", "true"},
    {"default", "work_hours_start", "8"}, {"default", "work_hours_end", "18"},
};

// One public garage per profile; each field but the profile becomes a setting of its own in
// seedShowcase.
struct ShowcaseSpec {
  string_view profile;
  string_view slug;
  string_view title;
  string_view bio;
};

// The slugs are also handed out by showcaseSlugs, so a change here reaches both the settings and
// the callers of that function.
const ShowcaseSpec kShowcases[] = {
    {"default", "meine-garage", "Meine Garage",
     "Alltag, Ferien und ein bisschen Spielerei: die Autos, mit denen ich unterwegs bin."},
    {"collector", "sammlung", "Sammlung Rüfenacht", "Youngtimer & Klassiker – gepflegt, dokumentiert und gefahren."},
    {"pro", "geschaeft", "Geschäftsflotte", "Die Fahrzeuge der Firma für Aussendienst, Baustelle und Kundendienst."},
};

// Blank lines separate the paragraphs and double asterisks mark emphasis. The line breaks inside a
// paragraph are part of the stored text.
constexpr string_view kE30Review =
    "Der E30 kam 2013 als Winterprojekt in die Garage und ist einfach geblieben.\n"
    "\n"
    "Ein 325i Cabrio aus dem letzten Modelljahr, in Zinnoberrot, mit einer bis auf\n"
    "zwei Lücken belegten Geschichte. Gekauft habe ich ihn bei 172'000 km\n"
    "von einem Sammler aus dem Berner Oberland, der ihn 19 Jahre lang jeden Sommer\n"
    "gefahren und jeden Winter trocken eingestellt hat.\n"
    "\n"
    "**Was gemacht wurde:** Zahnriemen und Wasserpumpe vorsorglich ersetzt, die\n"
    "Bremsen an beiden Achsen erneuert, ein neues Verdeck aufgezogen und die\n"
    "Radläufe wie üblich gegen Rost behandelt. Bei einem Auto dieses Alters ist\n"
    "Vorbeugen schlicht günstiger als Reparieren.\n"
    "\n"
    "**Was er kostet:** Rund 22'500 Franken sind heute realistisch, mehr als das\n"
    "Dreifache des Kaufpreises. Das ist das Verdienst des Marktes, nicht meines,\n"
    "und gefahren wird er trotzdem, sobald die Strassen salzfrei sind.";

struct NicknameSpec {
  string_view carID;
  string_view nickname;
};

// Written over whatever nickname the car row already has, so for these two cars this table wins
// over the fleet description.
const NicknameSpec kNicknames[] = {{"e30", "Der Rote"}, {"merct1", "Bruno"}};

// ---- trips ----

constexpr string_view kTripClientID = "cl-muster";

struct PlaceSpec {
  string_view id;
  string_view name;
  double lat;
  double lng;
  string_view kind;
};

// The names are the same words that kTrips uses as from and to labels. Trips store plain labels
// and no place id, so a renamed place has to be renamed there as well.
const PlaceSpec kNamedPlaces[] = {
    {"nl-home", "Zuhause", 46.948, 7.4474, "home"},
    {"nl-work", "Büro Bern", 46.952, 7.439, "work"},
};

struct TripSpec {
  string_view id;
  string_view carID;
  // Days before seeding at which the trip ended, not started.
  int daysAgo;
  // Length of the trip, subtracted from its end to get the start.
  int hours;
  double distanceKm;
  // Set for the gps rows and clear for the odometer and manual ones.
  bool estimated;
  string_view source;
  string_view purpose;
  string_view from;
  string_view to;  // empty: none
  // Decides whether the trip gets the client and the rate; otherwise both are stored as NULL.
  bool billable;
};

// The 2 days and 2 hours of t-sup-2 are repeated as constants where seedTrips computes the track's
// start. Change them in both places, or the fixes drift away from their trip.
const TripSpec kTrips[] = {
    {"t-sup-1", "superb", 1, 3, 124, true, "gps", "business", "Bern", "Zürich", true},
    {"t-sup-2", "superb", 2, 2, 58, true, "gps", "business", "Büro Bern", "Kundentermin Thun", true},
    {"t-sup-3", "superb", 3, 1, 12, false, "odometer", "commute", "Zuhause", "Büro Bern", false},
    {"t-sup-4", "superb", 6, 4, 87, false, "manual", "private", "Wochenendausflug", "", false},
    {"t-sup-5", "superb", 9, 2, 96, true, "gps", "business", "Büro Bern", "Kundentermin Luzern", true},
    {"t-i3-1", "i3", 4, 1, 18, false, "odometer", "commute", "Zuhause", "Büro Bern", false},
    {"t-i3-2", "i3", 11, 2, 43, true, "gps", "business", "Büro Bern", "Werkbesuch Biel", true},
};

// Rate per km in Rp, used both as the client's default and as the rate on each billable trip. At
// 70, the 58 km of t-sup-2 come to 4060 Rp.
constexpr int kTripRateRp = 70;

// The recorded track of t-sup-2: ten fixes twelve minutes apart from its start.
constexpr string_view kTrackTrip = "t-sup-2";
struct TrackPoint {
  double lat;
  double lng;
};
// Listed in driving order, since the index becomes seq and sets the time. Ten fixes have nine gaps
// of 12 minutes, so the last one lies 108 minutes after the start, inside the two-hour trip. An
// eleventh would fall exactly on its end, and a twelfth after it.
const TrackPoint kTrack[] = {
    {46.948, 7.4474},  {46.9351, 7.4602}, {46.9182, 7.4788}, {46.8994, 7.5001}, {46.8771, 7.523},
    {46.8508, 7.5462}, {46.8221, 7.5688}, {46.7963, 7.5901}, {46.7712, 7.6096}, {46.758, 7.628},
};

// ---- shares ----

struct ShareSpec {
  string_view id;
  string_view carID;
  string_view profile;
  string_view role;
};

// One share of each role. The car and profile together identify a share when it is replaced, while
// the id only names the new row.
const ShareSpec kShares[] = {
    {"share-e30-default", "e30", "default", "editor"},
    {"share-530d-collector", "530d", "collector", "viewer"},
};

// ---- narratives ----

struct NarrativeSpec {
  string_view carID;
  string_view text;
};

// Written for the locale "de" only. The texts make claims about purchase year, running costs and
// value that rest on the fleet data and on kValuations, so check them when those change.
const NarrativeSpec kNarratives[] = {
    {"530d",
     "Beim 530d Touring dominiert der Wertverlust die Gesamtkosten, wie bei einem jung gekauften Oberklasse-Kombi "
     "üblich. Der sparsame Diesel und der lückenlos belegte Unterhalt halten die Betriebskosten tief, sodass der "
     "Kilometer für diese Klasse erstaunlich moderat ausfällt."},
    {"saab",
     "Der Saab 900 S ist keine Ausgabe, sondern eine Anlage: Seit dem Kauf 2012 hat er an Wert gewonnen, und "
     "Versicherung wie Steuer bleiben dank Veteranenstatus bescheiden. Die grössten Posten sind Pflege und "
     "Ersatzteile, also Geld, das direkt in die Substanz fliesst."},
    {"q4etron",
     "Der Q4 e-tron ist günstig im Betrieb, verliert aber sichtbar an Wert: Strom und Unterhalt sind "
     "unschlagbar tief, der Wertverlust des jungen Elektro-SUV bleibt jedoch mit Abstand der grösste Posten. "
     "Unter dem Strich ein sparsames Auto, dessen Kosten fast ganz aus dem Wertverlust kommen."},
    {"superb",
     "Der Superb iV zeigt, was ein Plug-in-Hybrid wirklich kostet: Ein Teil der Kilometer läuft elektrisch und "
     "günstig, der Rest mit Benzin. Weil die meisten Ladungen an der Firmensteckdose keinen Beleg hinterlassen, "
     "wirkt die erfasste Geschichte benzinlastiger, als die Fahrten wirklich waren."},
};

// ---- helpers ----

std::optional<std::string> noneIfEmpty(string_view s) {
  // Optional notes and labels are stored as NULL instead of an empty string, so a query can tell
  // "none given" with IS NULL.
  if (s.empty()) return std::nullopt;
  return std::string(s);
}

// The pointer leads into the list behind demoFleet, which is built once and not written
// afterwards, so it may be kept. An unknown id gives null, and the callers here check for it.
const CarSpec* fleetCar(string_view carID) {
  for (const auto& c : demoFleet())
    if (c.id == carID) return &c;
  return nullptr;
}

// A sold car stays at the km of its sale; any other car uses its present reading. An unknown car
// gives 0, which intervalLastKm then turns into no value.
std::int64_t currentKmOf(string_view carID) {
  const CarSpec* c = fleetCar(carID);
  if (!c) return 0;
  return c->own.sold ? c->own.sellKm : c->own.nowKm;
}

// The cars' odometers for one run, made on first use.
class Odometers {
 public:
  // Keeps a reference to the clock, so the clock must outlive this object. The seed steps meet
  // that by making one as a local variable from their own parameter.
  explicit Odometers(const Clock& clock) : clock_(clock) {}
  // The km of the car's odometer on the date; the given km for a car the
  // fleet lacks or a date that does not parse.
  std::int64_t kmOn(string_view carID, string_view date, std::int64_t given) {
    // Checked before the lookup, so a bad date costs no curve.
    auto day = model::parseDate(date);
    if (!day) return given;
    // The transparent comparison of the map allows a search by string_view; a string is built only
    // when a new car is added.
    auto it = curves_.find(carID);
    if (it == curves_.end()) {
      const CarSpec* c = fleetCar(carID);
      // A car the fleet lacks is stored with an empty curve, so the fleet is not searched again on
      // the next call, and the empty check below returns the given km.
      it = curves_.emplace(std::string(carID), c ? odometerOf(*c, clock_) : KmCurve()).first;
    }
    return it->second.empty() ? given : it->second.kmAt(*day);
  }

 private:
  const Clock& clock_;
  std::map<std::string, KmCurve, std::less<>> curves_;
};

// The booklet facts in sorted key order; the oil specification is written
// even when empty.
std::string bookletFacts(const RecordSpec& r) {
  gojson::Writer w;
  w.beginObject();
  // The sorted order comes from the order of these calls. A new key has to be put at its
  // alphabetical place by hand.
  w.key("oil_spec").string(r.oilSpec);
  w.key("service_type").string(r.serviceType);
  w.key("source").string("booklet_ocr");
  w.endObject();
  return w.take();
}

// A trip or track time as the trip log stores it: UTC with microseconds and
// the offset.
std::string tripTime(Time t) {
  // Only the fraction of a second is computed here; the part before the dot comes from
  // formatSQLiteTime. The width of six pads with zeros, so 42 microseconds become ".000042".
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count() % 1000000;
  // The remainder is negative for times before 1970. Adding one second's worth turns -250000 into
  // 750000 and keeps a minus sign out of the text.
  if (us < 0) us += 1000000;
  return fmt::format("{}.{:06d}+00:00", model::formatSQLiteTime(t), us);
}

// Inserts or overwrites, so seeding again resets a value that was changed in the meantime. The
// conflict clause needs a unique key over profile_id and key. Errors go back as they are, and the
// callers add which setting failed.
Result<void> upsertSetting(db::Conn& tx, string_view profile, string_view key, string_view value) {
  MOVANTRA_TRY(
      tx.exec("INSERT INTO settings (profile_id, key, value) VALUES (?, ?, ?) "
              "ON CONFLICT (profile_id, key) DO UPDATE SET value = excluded.value, updated_at = CURRENT_TIMESTAMP",
              profile, key, value));
  return {};
}

}  // namespace

// The span points at a static table, so it stays valid for the whole run.
std::span<const RecordSpec> serviceRecordTable() { return kServiceRecords; }

// Turns a distance driven since the service into the odometer reading at the service. A car at
// 50000 km with kmAgo 13500 gives 36500.
std::optional<std::int64_t> intervalLastKm(std::string_view carID, std::int64_t kmAgo) {
  if (kmAgo <= 0) return std::nullopt;
  std::int64_t km = currentKmOf(carID) - kmAgo;
  // Covers a distance as long as or longer than the car's whole reading, and also an unknown car,
  // whose reading of 0 minus kmAgo is negative. No value is better than a reading at or below
  // zero.
  if (km <= 0) return std::nullopt;
  return km;
}

// Turns each stamp into a journal entry without a price: amount 0, has_cost 0 and provenance
// "stamped", which sets it apart from an entry that did cost something. These are plain inserts
// under fixed ids.
Result<void> seedServiceRecords(db::Conn& tx) {
  for (const auto& r : kServiceRecords) {
    std::vector<model::ServiceItemTag> tags;
    // The booklet table names items only, so every tag gets the same reason.
    for (auto item : r.items) tags.push_back({.Item = std::string(item), .Reason = "preventive"});
    std::string items = model::EncodeServiceItems(tags);
    // Keeps the oil specification, which has no column in this insert, together with the service
    // type and source.
    std::string facts = bookletFacts(r);
    auto res = tx.exec(
        "INSERT INTO entries (id, car_id, date, description, amount, km, category, service_items_json, vendor, "
        "has_cost, provenance, prior_owner, booklet_json) "
        "VALUES (?, ?, ?, ?, 0, ?, 'werkstatt', ?, ?, 0, 'stamped', ?, ?)",
        fmt::format("evt_sr-{}", r.id), r.carID, r.date, r.serviceType, r.km, items, r.vendor, r.priorOwner, facts);
    if (!res) return wrapErr(res.error(), fmt::format("insert service stamp sr-{}", r.id));
  }
  return {};
}

Result<void> seedServiceIntervals(db::Conn& tx, const Clock& clock) {
  // Read once, so all dates of this run are counted from the same moment even if midnight passes
  // while rows are written.
  Time now = clock.now();
  for (const auto& s : kServiceIntervals) {
    std::optional<std::int64_t> lastKm = intervalLastKm(s.carID, s.kmAgo);
    // Stays empty for rows that are tracked by distance alone, such as si-530d-af, and is then
    // stored as NULL. The item is tested before daysAgo, so the two seasonal items take the
    // journal's date although their rows also hold a number of days.
    std::optional<std::string> lastDate;
    // The seasonal ones were last done on the days of the journal's events.
    if (s.item == "seasonal_storage") lastDate = model::formatDate(lastWinterStorage(now));
    else if (s.item == "spring_check") lastDate = model::formatDate(lastSpringCheck(now));
    else if (s.daysAgo > 0) lastDate = localDate(localDaysBefore(now, s.daysAgo));
    auto r = tx.exec(
        "INSERT INTO service_intervals (id, car_id, item, every_km, every_months, last_km, last_date) "
        "VALUES (?, ?, ?, ?, ?, ?, ?)",
        s.id, s.carID, s.item, s.everyKm, s.everyMonths, lastKm, lastDate);
    if (!r) return wrapErr(r.error(), fmt::format("insert service interval {}", s.id));
  }
  return {};
}

Result<void> seedBatteryReadings(db::Conn& tx, const Clock& clock) {
  // Shared by all rows of the loop, so the several readings of one car use a single curve.
  Odometers odo(clock);
  for (const auto& b : kBatteryReadings) {
    // Taking the km from the curve keeps a reading in line with the car's odometer on that day,
    // even after the fleet's figures change.
    auto r = tx.exec(
        "INSERT INTO battery_readings (id, car_id, date, km, soh_pct, source, note) VALUES (?, ?, ?, ?, ?, ?, ?)",
        b.id, b.carID, b.date, odo.kmOn(b.carID, b.date, b.km), b.soh, b.source, noneIfEmpty(b.note));
    if (!r) return wrapErr(r.error(), fmt::format("insert battery reading {}", b.id));
  }
  return {};
}

// Needs no clock: the dates are fixed, so the newest valuation grows older as time goes on, unlike
// the dates counted back from now.
Result<void> seedValuations(db::Conn& tx) {
  for (const auto& v : kValuations) {
    auto r = tx.exec("INSERT INTO valuations (id, car_id, date, value, source, note) VALUES (?, ?, ?, ?, ?, ?)", v.id,
                     v.carID, v.date, v.value, v.source, noneIfEmpty(v.note));
    if (!r) return wrapErr(r.error(), fmt::format("insert valuation {}", v.id));
  }
  return {};
}

// Works like seedBatteryReadings: the date is fixed, and the km are looked up for it, with the
// table's own figure as the fallback.
Result<void> seedImpairments(db::Conn& tx, const Clock& clock) {
  Odometers odo(clock);
  for (const auto& i : kImpairments) {
    auto r = tx.exec(
        "INSERT INTO value_impairments (id, car_id, occurred_on, odometer_km, kind, severity, repaired, note) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        i.id, i.carID, i.occurredOn, odo.kmOn(i.carID, i.occurredOn, i.km), i.kind, i.severity, i.repaired, noneIfEmpty(i.note));
    if (!r) return wrapErr(r.error(), fmt::format("insert impairment {}", i.id));
  }
  return {};
}

// Updates car rows, so these must be written before. An UPDATE that finds no row succeeds without
// a change, and a missing car would go unnoticed here.
Result<void> seedAbgasDates(db::Conn& tx, const Clock& clock) {
  Time now = clock.now();
  for (const auto& a : kAbgasDates) {
    auto r = tx.exec("UPDATE cars SET abgas_last_date = ? WHERE id = ?", localDate(localDaysBefore(now, a.daysAgo)),
                     a.carID);
    if (!r) return wrapErr(r.error(), fmt::format("set abgas date for {}", a.carID));
  }
  return {};
}

// Goes through upsertSetting, so it can run on a database that already has these settings.
Result<void> seedSettingsBaseline(db::Conn& tx) {
  for (const auto& s : kSettingsBaseline)
    if (auto r = upsertSetting(tx, s.profile, s.key, s.value); !r)
      return wrapErr(r.error(), fmt::format("seed setting {}/{}", s.profile, s.key));
  return {};
}

// Writes six settings for each of the three profiles and then changes the cars themselves. The car
// rows must be there first, because the updates below silently skip a car that is missing.
Result<void> seedShowcase(db::Conn& tx) {
  for (const auto& s : kShowcases) {
    // The slug, title and bio differ per profile; the three switches are turned on for everyone.
    const std::pair<string_view, string_view> values[] = {
        {"showcase_enabled", "true"}, {"showcase_slug", s.slug},         {"showcase_title", s.title},
        {"showcase_bio", s.bio},      {"showcase_show_costs", "true"}, {"showcase_show_badges", "true"},
    };
    for (const auto& [key, value] : values)
      if (auto r = upsertSetting(tx, s.profile, key, value); !r)
        return wrapErr(r.error(), fmt::format("seed showcase {}/{}", s.profile, key));
  }
  // Without a WHERE clause this covers the cars present at this moment. One inserted later keeps
  // its own is_public value.
  if (auto r = tx.exec("UPDATE cars SET is_public = 1"); !r)
    return wrapErr(r.error(), "opt all cars into the showcase");
  // The id is fixed in the statement because the text describes this one car.
  if (auto r = tx.exec("UPDATE cars SET showcase_review = ? WHERE id = 'e30'", kE30Review); !r)
    return wrapErr(r.error(), "seed showcase review");
  for (const auto& n : kNicknames)
    if (auto r = tx.exec("UPDATE cars SET nickname = ? WHERE id = ?", n.nickname, n.carID); !r)
      return wrapErr(r.error(), fmt::format("seed nickname for {}", n.carID));
  return {};
}

// The client and the places are deleted by their fixed ids before they are inserted, so leftovers
// from an earlier run do not collide. Trips and points are only inserted.
Result<void> seedTrips(db::Conn& tx, const Clock& clock) {
  if (auto r = tx.exec("DELETE FROM trip_clients WHERE id = ?", kTripClientID); !r)
    return wrapErr(r.error(), "clear seeded trip client");
  for (const auto& p : kNamedPlaces)
    if (auto r = tx.exec("DELETE FROM named_locations WHERE id = ?", p.id); !r)
      return wrapErr(r.error(), fmt::format("clear seeded location {}", p.id));

  // Written before the trips, whose billable rows name this client by id.
  if (auto r = tx.exec(
          "INSERT INTO trip_clients (id, owner_profile_id, name, address, default_rate_rp_per_km, currency) "
          "VALUES (?, 'pro', ?, ?, ?, 'CHF')",
          kTripClientID, "Brügger & Partner AG", "Spitalgasse 14\n3011 Bern", kTripRateRp);
      !r)
    return wrapErr(r.error(), "insert trip client");
  // Every place gets the same radius of 150 m, set in the statement and not in the table.
  for (const auto& p : kNamedPlaces)
    if (auto r = tx.exec(
            "INSERT INTO named_locations (id, owner_profile_id, name, lat, lng, radius_m, kind) "
            "VALUES (?, 'pro', ?, ?, ?, 150, ?)",
            p.id, p.name, p.lat, p.lng, p.kind);
        !r)
      return wrapErr(r.error(), fmt::format("insert named location {}", p.id));

  // One reading of the clock serves the trips and the track, which is what lets the first fix
  // match the start of its trip to the microsecond.
  Time now = clock.now();
  for (const auto& t : kTrips) {
    // Goes back in blocks of 24 hours, not calendar days. Seeded at 12:00 UTC on the 10th, t-sup-1
    // with 1 day and 3 hours ends at 12:00 on the 9th and starts at 09:00.
    Time ended = now - std::chrono::hours(24 * t.daysAgo);
    Time started = ended - std::chrono::hours(t.hours);
    // Client and rate are present or NULL together, following the billable flag. The rate is
    // copied onto the trip, so a later change of the client's default leaves this row as it is.
    std::optional<std::string> client = t.billable ? std::optional<std::string>(kTripClientID) : std::nullopt;
    std::optional<int> rate = t.billable ? std::optional<int>(kTripRateRp) : std::nullopt;
    auto r = tx.exec(
        "INSERT INTO trips (id, car_id, owner_profile_id, started_at, ended_at, distance_km, distance_estimated, "
        "source, purpose, from_label, to_label, client_id, rate_rp_per_km, billable) "
        "VALUES (?, ?, 'pro', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        t.id, t.carID, tripTime(started), tripTime(ended), t.distanceKm, t.estimated, t.source, t.purpose, t.from,
        noneIfEmpty(t.to), client, rate, t.billable);
    if (!r) return wrapErr(r.error(), fmt::format("insert trip {}", t.id));
  }

  // Repeats the start of t-sup-2: 2 days back to its end, then 2 hours back to its start.
  Time trackStart = now - std::chrono::hours(24 * 2) - std::chrono::hours(2);
  int seq = 0;
  for (const auto& p : kTrack) {
    // With seq counting from 0, the first fix lies on the start itself and fix 5 one hour later.
    Time at = trackStart + std::chrono::minutes(12 * seq);
    auto r = tx.exec(
        "INSERT INTO trip_points (trip_id, seq, lat, lng, captured_at, accuracy_m) VALUES (?, ?, ?, ?, ?, 8)",
        kTrackTrip, seq, p.lat, p.lng, tripTime(at));
    if (!r) return wrapErr(r.error(), fmt::format("insert trip point {}", seq));
    ++seq;
  }
  return {};
}

// Refers to cars and profiles by id, so it belongs after the steps that create them.
Result<void> seedCarShares(db::Conn& tx) {
  for (const auto& s : kShares) {
    // Clears by car and profile instead of by share id, so a share of the same pair that was made
    // under another id is replaced too.
    if (auto r = tx.exec("DELETE FROM car_shares WHERE car_id = ? AND profile_id = ?", s.carID, s.profile); !r)
      return wrapErr(r.error(), fmt::format("clear share {}", s.id));
    if (auto r = tx.exec("INSERT INTO car_shares (id, car_id, profile_id, role) VALUES (?, ?, ?, ?)", s.id, s.carID,
                         s.profile, s.role);
        !r)
      return wrapErr(r.error(), fmt::format("insert share {}", s.id));
  }
  return {};
}

// Runs the four steps in a fixed order on one transaction and stops at the first error, which
// already says what failed. Undoing the steps done before it is up to the caller.
Result<void> seedActivity(db::Conn& tx, const Clock& clock) {
  if (auto r = seedSettingsBaseline(tx); !r) return r;
  if (auto r = seedShowcase(tx); !r) return r;
  if (auto r = seedTrips(tx, clock); !r) return r;
  return seedCarShares(tx);
}

// Fills the narrative cache. INSERT OR REPLACE lets a newer run take the place of an existing row,
// provided the table's unique key matches.
Result<void> seedCarInsights(db::Conn& tx, const NarrativeFingerprint& fingerprint, const Clock& clock) {
  std::string at = model::formatSQLiteTime(clock.now());
  for (const auto& n : kNarratives) {
    // Placeholder used when no fingerprint function is passed, for example "seed-530d-de". It
    // depends on the car id alone, so it does not change with the car's data.
    std::string hash = fmt::format("seed-{}-de", n.carID);
    if (fingerprint) {
      // Receives the open transaction, so it can see rows that are seeded but not yet committed.
      // Run this step after the data that the fingerprint is meant to cover.
      auto fp = fingerprint(tx, n.carID);
      if (!fp) return wrapErr(fp.error(), fmt::format("seed car_insight {}", n.carID));
      hash = std::move(*fp);
    }
    auto r = tx.exec(
        "INSERT OR REPLACE INTO car_insights (car_id, locale, input_hash, narrative, source, model, generated_at) "
        "VALUES (?, 'de', ?, ?, 'heuristic', NULL, ?)",
        n.carID, hash, n.text, at);
    if (!r) return wrapErr(r.error(), fmt::format("seed car_insight {}", n.carID));
  }
  return {};
}

// Returns copies in table order, so callers may change or keep the list freely.
std::vector<std::string> showcaseSlugs() {
  std::vector<std::string> out;
  for (const auto& s : kShowcases) out.emplace_back(s.slug);
  return out;
}

}  // namespace movantra::seed
