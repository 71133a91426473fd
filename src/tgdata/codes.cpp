/*
 * Turns the short codes and free texts of vehicle approvals into German names, vehicle groups,
 * hybrid kinds and numbers. The decoders trim their input, bring it to one letter case and look it
 * up in constant tables that are built on first use and then only read. Text that does not have
 * the form of a code is mostly handed back trimmed, while a well-formed but unknown fuel, drive or
 * body code gives an empty string. Grouping searches for words in a fixed order in which the first
 * match wins. Nothing here reports an error: unreadable input ends as an empty string, the text
 * itself, 0 or an empty group.
 */
#include "tgdata/codes.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <unordered_map>

#include <fmt/format.h>

#include "tgdata/tgdata.hpp"
#include "tgdata/text.hpp"

namespace movantra::tgdata {

namespace {

// Keys are capital letters, since decodeLetter raises its input before the lookup. The views point
// at string literals and so stay valid.
const std::unordered_map<char, std::string_view>& fuelCodeNames() {
  static const std::unordered_map<char, std::string_view> m{
      {'B', "Benzin"},
      {'C', "Benzin / Elektrisch"},
      {'D', "Diesel"},
      {'E', "Elektrisch"},
      {'F', "Diesel / Elektrisch"},
      {'G', "Gas"},
      {'J', "Alkohol (Ethanol)"},
      {'K', "Benzin / Ethanol"},
      {'L', "Flüssiggas (LPG)"},
      {'M', "Methanol"},
      {'N', "Erdgas (CNG)"},
      {'P', "Petrol"},
      {'R', "Elektr. + Range Ext."},
      {'U', "Übrige Treibstoffe"},
      {'W', "Wasserstoff"},
      {'X', "Wasserstoff / Elektr."},
      {'Y', "Erdgas (CNG) / Benzin"},
      {'Z', "Flüssiggas / Benzin"},
  };
  return m;
}

// Letters overlap with the fuel table but mean other things: G is "Gas" there and "Geländegängig"
// here, so the two tables must not be mixed.
const std::unordered_map<char, std::string_view>& driveCodeNames() {
  static const std::unordered_map<char, std::string_view> m{
      {'V', "Vorderradantrieb"}, {'H', "Hinterradantrieb"}, {'A', "Allradantrieb"},
      {'R', "Raupenantrieb"},    {'G', "Geländegängig"},
  };
  return m;
}

const std::unordered_map<std::string_view, std::string_view>& emissionControlNames() {
  static const std::unordered_map<std::string_view, std::string_view> m{
      {"K", "Katalysator"}, {"P", "Partikelfilter"}, {"KP", "Kat. + Partikelfilter"}};
  return m;
}

// Keyed by number, so codes with leading zeros meet the same entry once decodeBody has stripped
// them.
const std::unordered_map<int, std::string_view>& bodyCodeNames() {
  static const std::unordered_map<int, std::string_view> m{
      {100, "Abschleppwagen"}, {101, "Ambulanz"}, {105, "Aufzug"}, {106, "Ausstellungsfahrzeug"},
      {107, "Baustellenanhänger"}, {108, "Brücke"}, {111, "Betonumschlaggerät"}, {115, "Car"},
      {117, "Containertransport"}, {118, "Drehleiter"}, {127, "Fahrzeugtransport"}, {130, "Flaschentransport"},
      {133, "Gabelstapler"}, {136, "Gelenksteiger"}, {137, "Gest. Kompostumsetzmasch"}, {140, "Planiermaschine"},
      {141, "Holzbearbeitung"}, {142, "Hochdruckreiniger"}, {143, "Hundetransport"}, {145, "Kabeltransport"},
      {147, "Kasten"}, {151, "Kippbrücke"}, {152, "Kippmulde"}, {155, "Kompressor"}, {156, "Kran"},
      {157, "Kühlkasten"}, {158, "Ladeschaufel"}, {159, "Langholz"}, {160, "Langmaterial"}, {161, "Stationswagen"},
      {162, "Leichenwagen"}, {163, "Limousine"}, {164, "Mähdrescher"}, {167, "Messwagen"}, {168, "Teleskopstapler"},
      {170, "Motorschlitten"}, {171, "Motorspritze"}, {172, "Offen mit Blache"}, {173, "Notstromgruppe"},
      {175, "Offen"}, {176, "Offen mit Verdeck / Hardtop"}, {177, "Pferdetransport"}, {183, "Schalungsreinigung"},
      {188, "Schlauchanhänger"}, {190, "Schneeräumung"}, {191, "Langholz mit Ladekran"}, {197, "Seilwinde"},
      {198, "Seitengabelstapler"}, {204, "Strassenfertiger"}, {205, "Kehrmaschine"}, {208, "Streuer / Sprenger"},
      {210, "Tank für Oel-/Chemiewehr"}, {212, "Tank für Milch"}, {214, "Tank für Treibstoffe"},
      {217, "Tanklöschfahrzeug"}, {219, "Tiefgangbrücke"}, {221, "Verkaufsfahrzeug"}, {226, "Wechselaufbau"},
      {228, "Viehtransport"}, {229, "Walze"}, {231, "Wechselladekipper Welaki"}, {233, "Werkzeugkasten"},
      {234, "Wohnwagen"}, {237, "Warnleitanhänger"}, {245, "Bagger"}, {249, "Kasten mit Hebebühne"},
      {250, "Pneuwalze"}, {251, "Kleintraktor"}, {256, "Siebanlage"}, {257, "Blechbearbeitung"},
      {259, "Ladeschaufel/Bagger"}, {263, "Bus"}, {265, "Einsatzfahrzeug"}, {266, "Erntemaschine"},
      {268, "Gestell für Montagewagen"}, {269, "Geräteträger"}, {270, "Gestell für Signale"},
      {271, "Gestell für Walze"}, {272, "Gondel"}, {276, "Klappwohnanhänger"}, {277, "Ladeschaufel/Heckbagger"},
      {279, "Misch- und Förderanlage"}, {281, "Pistenfahrzeug"}, {285, "Roller"}, {286, "Schulbus"},
      {288, "Teersprenggerät"}, {294, "Arbeitsbuehne"}, {295, "Teleskopmast"}, {297, "Fluggerätetransport"},
      {298, "Wassersportgerätetransport"}, {301, "Brücke mit Verdeck/Hardtop"}, {305, "Hochtraktor"}, {308, "Kabine"},
      {311, "Kranwagen"}, {315, "Leiternanhänger"}, {316, "Lichtmast"}, {317, "Materialanhänger"},
      {319, "Kasten abdeckbar"}, {320, "Reinigungsmaschine"}, {326, "Häcksler"}, {327, "Mäher"},
      {328, "Klimatisierter Kasten"}, {334, "Zeltanhänger"}, {337, "Str-Abrand-Aufladegerät"},
      {339, "Limousine gepanzert"}, {346, "Belagfräse/Lader"}, {350, "Wechselhubwagen"},
  };
  return m;
}

// Plain substring search that respects case; callers pass lower-cased text and lower-case words.
bool containsAny(std::string_view text, std::initializer_list<std::string_view> words) {
  for (auto w : words)
    if (text.find(w) != std::string_view::npos) return true;
  return false;
}

// Accepts lower case only, so text must be lowered before splitGearboxCode sees it; an "M" would
// end the letter run at once.
bool isAsciiLetter(char c) { return c >= 'a' && c <= 'z'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Anything but a single byte after trimming is taken as plain text and returned, so "Diesel" stays
// "Diesel". A single letter missing from the table gives "".
std::string decodeLetter(std::string_view code, const std::unordered_map<char, std::string_view>& table) {
  auto t = trimSpace(code);
  if (t.size() != 1) return std::string(t);
  auto up = toUpper(t);
  // Guards the read of up[0] in case upper-casing changed the length.
  if (up.size() != 1) return "";
  auto it = table.find(up[0]);
  return it == table.end() ? std::string() : std::string(it->second);
}

}  // namespace

// "1aa-234 b" becomes "1AA234B". Upper-casing has to come first, because the filter keeps only A
// to Z and digits and would drop small letters.
std::string NormalizeTG(std::string_view code) {
  auto up = toUpper(trimSpace(code));
  std::string out;
  out.reserve(up.size());
  for (char c : up)
    if ((c >= 'A' && c <= 'Z') || isDigit(c)) out.push_back(c);
  return out;
}

// Cuts at the first dot, then keeps at most nine bytes in upper case: "wvwzzz1k..." gives
// "WVWZZZ1K".
std::string vinPrefix(std::string_view vin) {
  auto t = trimSpace(vin);
  if (auto dot = t.find('.'); dot != std::string_view::npos) t = t.substr(0, dot);
  auto up = toUpper(t);
  // The test matters: resize on a shorter string would pad it with zero bytes.
  if (up.size() > 9) up.resize(9);
  return up;
}

std::string decodeFuel(std::string_view code) { return decodeLetter(code, fuelCodeNames()); }
std::string decodeDrive(std::string_view code) { return decodeLetter(code, driveCodeNames()); }

// Unlike the single-letter decoders, an unknown code comes back trimmed in its own letter case
// instead of as "". "kp" gives "Kat. + Partikelfilter".
std::string decodeEmissionControl(std::string_view code) {
  auto t = trimSpace(code);
  if (!t.empty() && t.size() <= 4) {
    auto it = emissionControlNames().find(toUpper(t));
    if (it != emissionControlNames().end()) return std::string(it->second);
  }
  return std::string(t);
}

// Splits a lower-case code into leading letters, gear digits and the remainder: "m?6a" gives "m",
// "6" and "a".
std::tuple<std::string, std::string, std::string> splitGearboxCode(std::string_view code) {
  size_t i = 0;
  while (i < code.size() && isAsciiLetter(code[i])) ++i;
  std::string letters(code.substr(0, i));
  size_t runStart = i;
  while (i < code.size() && (isDigit(code[i]) || code[i] == '?')) ++i;
  std::string_view run = code.substr(runStart, i - runStart);
  std::string digits;
  auto first = run.find_first_of("0123456789");
  // Trims question marks from both ends of the run but leaves one between digits, so "5?6" stays
  // whole. A run without a digit leaves digits empty.
  if (first != std::string_view::npos) {
    auto last = run.find_last_of("0123456789");
    digits = std::string(run.substr(first, last - first + 1));
  }
  return {letters, digits, std::string(code.substr(i))};
}

// "m6" gives "6-Gang-Schaltgetriebe" and "a" gives "Automatik". Text over five bytes is taken as
// already readable and returned trimmed.
std::string decodeGearbox(std::string_view code) {
  auto t = trimSpace(code);
  if (t.empty() || t.size() > 5) return std::string(t);
  auto lower = toLower(t);
  auto [letters, digits, rest] = splitGearboxCode(lower);
  if (letters.empty()) return toUpper(lower);
  // A digits part with a "?" between its digits is no number: count 0.
  long long n = 0;
  // Empty digits fail here too, so a code without a gear count also ends at 0. The reset is needed
  // because "5?6" has already stored 5 in n.
  if (auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
      ec != std::errc() || p != digits.data() + digits.size())
    n = 0;
  // Has to run before the switch, which would call the same letter "Schaltgetriebe". "m6a" gives
  // "6-Gang, automatisiert"; "m?a" has no count and gives "automatisiert".
  if (letters[0] == 'm' && rest == "a") {
    if (n < 2) return "automatisiert";
    return fmt::format("{}-Gang, automatisiert", n);
  }
  std::string_view name;
  switch (letters[0]) {
    case 'a':
      name = "Automatik";
      break;
    case 'h':
      name = "hydrostatisch";
      break;
    case 'm':
      name = "Schaltgetriebe";
      break;
    case 's':
      name = "stufenlos (CVT)";
      break;
    default:
      return toUpper(lower);
  }
  // Only these two kinds show a gear count, and only from 2 up: "a8" gives "8-Gang-Automatik",
  // while "s6" stays "stufenlos (CVT)".
  if ((letters[0] == 'a' || letters[0] == 'm') && n >= 2) return fmt::format("{}-Gang-{}", n, name);
  return std::string(name);
}

// Text with any non-digit is returned trimmed; "0163" gives "Limousine".
std::string decodeBody(std::string_view code) {
  auto t = trimSpace(code);
  if (t.empty()) return "";
  for (char c : t)
    if (!isDigit(c)) return std::string(t);
  // For a code of zeros only, the search returns npos; the min turns that into the length, so
  // substr yields an empty view instead of throwing.
  auto digits = t.substr(std::min(t.find_first_not_of('0'), t.size()));
  // Nine digits are at most 999999999, which fits a 32-bit int, so the conversion below cannot
  // overflow.
  if (digits.empty() || digits.size() > 9) return "";
  int n = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), n);
  auto it = bodyCodeNames().find(n);
  return it == bodyCodeNames().end() ? std::string() : std::string(it->second);
}

// The order of the tests is the rule, as texts often match several. "Leichter Motorwagen" with
// body "Wohnmobil" is "rv", not "car", because the camper test comes first; a kind naming a
// trailer wins over a "Wohnwagen" body.
Group GroupOf(std::string_view kindText, std::string_view bodyText) {
  const std::string kind = toLower(kindText);
  const std::string body = toLower(bodyText);
  // The space keeps the end of one text and the start of the other from forming a word together.
  const std::string both = kind + " " + body;
  const std::initializer_list<std::string_view> kTrailer = {"anhänger", "anhaenger", "remorque", "rimorchio"};
  if (containsAny(kind, kTrailer)) return {"trailer", true};
  if (containsAny(both, {"wohnmobil", "camping"})) return {"rv", true};
  if (containsAny(body, {"wohnwagen"})) return {"rv", true};
  if (containsAny(both, kTrailer)) return {"trailer", true};
  // Before the motorcycles: "kleinmotorrad" contains "motorrad".
  if (containsAny(kind, {"kleinmotorrad", "motorfahrrad", "motorschlitten", "cyclomoteur", "ciclomotore"}))
    return {};
  if (containsAny(kind, {"motorrad", "motorcycle", "motocycle", "motoveicolo"})) return {"moto", true};
  if (containsAny(kind, {"schwerer motorwagen"})) return {"truck", true};
  // Searches the body too and stands before the car test, so a light vehicle whose body says
  // "Lastwagen" counts as a truck.
  if (containsAny(both, {"lastwagen", "lkw", "camion"})) return {"truck", true};
  if (containsAny(kind, {"personenwagen", "leichter motorwagen", "voiture", "autovettura", "lieferwagen"}))
    return {"car", true};
  return {};
}

// A stored group wins; the texts are searched only when it is empty. A null approval gives "".
std::string GroupOfApproval(const Approval* approval) {
  if (!approval) return "";
  if (!approval->VehicleGroup.empty()) return approval->VehicleGroup;
  return GroupOf(approval->Fahrzeugart, approval->Body).group;
}

// Without a default label, a compiler's switch warning can point to an enumerator that has no
// case.
std::string_view String(HybridKind k) {
  switch (k) {
    case HybridKind::Mild:
      return "mild";
    case HybridKind::Strong:
      return "strong";
    case HybridKind::Plugin:
      return "plugin";
    case HybridKind::Hybrid:
      return "hybrid";
    case HybridKind::None:
      break;
  }
  return "";
}

std::string normHybridClass(std::string_view hybridClass) { return toUpper(trimSpace(hybridClass)); }

// "OVC-HEV" means plug-in whatever the power. For "NOVC-HEV" the electric power decides: 12 kW is
// Mild, 25 kW is Strong, and 22 kW lies between the bounds and stays Hybrid.
HybridKind ClassifyHybrid(std::string_view hybridClass, double electricKw) {
  auto cls = normHybridClass(hybridClass);
  if (cls == "OVC-HEV") return HybridKind::Plugin;
  if (cls != "NOVC-HEV") return HybridKind::None;
  // Unknown power must be caught first, or 0 would pass the next test and count as Mild.
  if (std::isnan(electricKw) || electricKw <= 0) return HybridKind::Hybrid;
  if (electricKw < 20) return HybridKind::Mild;
  if (electricKw >= 25) return HybridKind::Strong;
  return HybridKind::Hybrid;
}

// Reads a non-negative number with either decimal sign: "1,5" gives 1.5. A thousands separator
// does not work, since "1.234,5" becomes "1.234.5" and gives 0. Callers cannot tell a real 0 from
// unreadable text.
double parseECOCFloat(std::string_view text) {
  std::string t(trimSpace(text));
  if (t.empty()) return 0;
  for (char& c : t)
    if (c == ',') c = '.';
  const char* b = t.data();
  const char* e = b + t.size();
  // from_chars accepts a minus sign but no plus. Reading *b is fine because empty text has already
  // returned.
  if (*b == '+') ++b;  // a leading plus sign reads as a number
  double v = 0;
  auto [p, ec] = std::from_chars(b, e, v);
  // The whole text must be consumed, so a trailing unit gives 0. The finite test is needed because
  // from_chars also reads "inf" and "nan".
  if (ec != std::errc() || p != e || !std::isfinite(v) || v < 0) return 0;
  return v;
}

}  // namespace movantra::tgdata
