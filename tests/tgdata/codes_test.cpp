#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tgdata/codes.hpp"
#include "tgdata/text.hpp"
#include "tgdata/tgdata.hpp"

namespace movantra::tgdata {
namespace {

struct Case {
  std::string in, want;
};

TEST(Codes, NormalizeTG) {
  const Case cases[] = {
      {" 1vc-123.a ", "1VC123A"},
      {"1VC 123 A", "1VC123A"},
      {"1vç123", "1V123"},        // a non-ASCII letter is dropped
      {"1ß23", "123"},            // "ß" stays one code point, never "SS"
      {"---", ""},
      {"./ -", ""},
      {"x\xff" "9", "X9"},        // an invalid byte is dropped too
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizeTG(c.in), c.want) << c.in;
}

TEST(Codes, VinPrefix) {
  const Case cases[] = {
      {"wvw zzz1kz.6w000001", "WVW ZZZ1K"},  // cut at the point, upper case, 9 bytes
      {"  wvwzzz1kz6w000001 ", "WVWZZZ1KZ"},
      {"ab.cdef", "AB"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(vinPrefix(c.in), c.want) << c.in;
}

TEST(Codes, Decoders) {
  struct D {
    std::string (*fn)(std::string_view);
    std::string in, want;
  };
  const D cases[] = {
      {decodeFuel, "b", "Benzin"},
      {decodeFuel, " P ", "Petrol"},
      {decodeFuel, "Q", ""},
      {decodeFuel, "Benzin", "Benzin"},
      {decodeFuel, "", ""},
      {decodeDrive, "a", "Allradantrieb"},
      {decodeDrive, "G", "Geländegängig"},
      {decodeBody, "0163", "Limousine"},
      {decodeBody, "163", "Limousine"},
      {decodeBody, " 234 ", "Wohnwagen"},
      {decodeBody, "999", ""},
      {decodeBody, "000", ""},
      {decodeBody, "Limousine", "Limousine"},
      {decodeBody, "", ""},
      {decodeEmissionControl, "kp", "Kat. + Partikelfilter"},
      {decodeEmissionControl, "KAT", "KAT"},
      {decodeEmissionControl, "Katalysator", "Katalysator"},
      {decodeGearbox, "M5", "5-Gang-Schaltgetriebe"},
      {decodeGearbox, "a6", "6-Gang-Automatik"},
      {decodeGearbox, "m6a", "6-Gang, automatisiert"},
      {decodeGearbox, "ma", "Schaltgetriebe"},  // "ma" is all letters: no automated rest
      {decodeGearbox, "m?a", "automatisiert"},
      {decodeGearbox, "m1", "Schaltgetriebe"},
      {decodeGearbox, "s", "stufenlos (CVT)"},
      {decodeGearbox, "h2", "hydrostatisch"},
      {decodeGearbox, "x5", "X5"},
      {decodeGearbox, "5", "5"},
      {decodeGearbox, "Automatik", "Automatik"},
      {decodeGearbox, "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.fn(c.in), c.want) << c.in;
}

TEST(Codes, SplitGearboxCode) {
  EXPECT_EQ(splitGearboxCode("m6a"), std::make_tuple(std::string("m"), std::string("6"), std::string("a")));
  EXPECT_EQ(splitGearboxCode("a?6?x"), std::make_tuple(std::string("a"), std::string("6"), std::string("x")));
  EXPECT_EQ(splitGearboxCode("a??"), std::make_tuple(std::string("a"), std::string(""), std::string("")));
  EXPECT_EQ(splitGearboxCode("5m"), std::make_tuple(std::string(""), std::string("5"), std::string("m")));
}

TEST(Codes, GroupOf) {
  struct G {
    std::string kind, body, want;
  };
  const G cases[] = {
      {"Personenwagen", "Wohnwagen", "rv"},
      {"Anhänger", "Wohnwagen", "trailer"},
      {"ANHÄNGER", "Kasten", "trailer"},  // upper-case umlaut
      {"Sattelschlepper", "Kippbrücke", ""},
      {"Leichter Motorwagen", "Kasten", "car"},
      {"Kleinmotorrad", "", ""},          // before the motorcycles
      {"Motorrad", "", "moto"},
      {"Schwerer Motorwagen", "Car", "truck"},
      {"Sattelschlepper", "Kasten mit LKW-Aufbau", "truck"},
      {"Motorwagen", "Zeltanhänger", "trailer"},
      {"Camping", "", "rv"},
      {"PERSONENWAGEN", "Limousine", "car"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    auto g = GroupOf(c.kind, c.body);
    EXPECT_EQ(g.group, c.want) << c.kind << " / " << c.body;
    EXPECT_EQ(g.matched, !c.want.empty()) << c.kind;
  }
}

TEST(Codes, GroupOfApprovalPrefersTheStoredGroup) {
  EXPECT_EQ(GroupOfApproval(nullptr), "");
  Approval s;
  s.Fahrzeugart = "Motorrad";
  EXPECT_EQ(GroupOfApproval(&s), "moto");
  s.VehicleGroup = "car";
  EXPECT_EQ(GroupOfApproval(&s), "car");
  s = Approval{};
  s.Fahrzeugart = "Sattelschlepper";
  EXPECT_EQ(GroupOfApproval(&s), "");
}

TEST(Codes, ClassifyHybrid) {
  struct H {
    std::string cls;
    double kw;
    HybridKind want;
  };
  const H cases[] = {
      {" novc-hev ", 15, HybridKind::Mild},   {"NOVC-HEV", 20, HybridKind::Hybrid},
      {"NOVC-HEV", 24.9, HybridKind::Hybrid}, {"NOVC-HEV", 25, HybridKind::Strong},
      {"NOVC-HEV", 0, HybridKind::Hybrid},    {"NOVC-HEV", NAN, HybridKind::Hybrid},
      {"OVC-HEV", 0, HybridKind::Plugin},     {"", 50, HybridKind::None},
  };
  for (const auto& c : cases) EXPECT_EQ(ClassifyHybrid(c.cls, c.kw), c.want) << c.cls << " " << c.kw;
  EXPECT_EQ(String(HybridKind::None), "");
  EXPECT_EQ(String(HybridKind::Plugin), "plugin");
}

TEST(Codes, ParseECOCFloat) {
  EXPECT_DOUBLE_EQ(parseECOCFloat("1,5"), 1.5);
  EXPECT_DOUBLE_EQ(parseECOCFloat(" 7.25 "), 7.25);
  EXPECT_DOUBLE_EQ(parseECOCFloat("-3"), 0);
  EXPECT_DOUBLE_EQ(parseECOCFloat("abc"), 0);
  EXPECT_DOUBLE_EQ(parseECOCFloat("1.234,5"), 0);
  EXPECT_DOUBLE_EQ(parseECOCFloat(""), 0);
}

TEST(Text, CaseMappingIsPerCodePoint) {
  EXPECT_EQ(toUpper("straße"), "STRAßE");
  EXPECT_EQ(toLower("ANHÄNGER"), "anhänger");
  EXPECT_EQ(trimSpace("\u00a0 golf\t"), "golf");
  EXPECT_EQ(codePoints("\u201998"), 3u);
  EXPECT_EQ(splitFields("  golf \t '98 ").size(), 2u);
}

}  // namespace
}  // namespace movantra::tgdata
