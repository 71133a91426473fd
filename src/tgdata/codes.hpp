#pragma once
// Code tables and normal forms of the Swiss type-approval data: the German
// names of fuel, drive, exhaust-treatment, gearbox and body codes, the
// normal forms of a type-approval code and of a VIN prefix, the vehicle
// group and the hybrid kind. All pure; the builders of the reference files
// use the same functions, so a key or group they store is the one the
// reader computes.
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

namespace movantra::tgdata {

struct Approval;

// Upper-case letters A–Z and digits of the code, in their order; everything
// else (blanks, dots, hyphens, other letters) is dropped.
std::string NormalizeTG(std::string_view code);
// Trimmed, cut at the first ".", upper case, at most 9 bytes.
std::string vinPrefix(std::string_view vin);

// German names of the one-letter fuel and drive codes; a text of another
// length comes back trimmed, an unlisted letter gives "".
std::string decodeFuel(std::string_view code);
std::string decodeDrive(std::string_view code);
// K, P, KP (any case, 1–4 bytes) to their names; any other text trimmed.
std::string decodeEmissionControl(std::string_view code);
// "M5" → "5-Gang-Schaltgetriebe", "a6" → "6-Gang-Automatik", ...
std::string decodeGearbox(std::string_view code);
// Leading letters, the digits of the run of digits and "?" after them, and
// the rest, of a lower-cased gearbox code.
std::tuple<std::string, std::string, std::string> splitGearboxCode(std::string_view code);
// A body-form number to its German name ("" when unlisted); a text that is
// not a number comes back trimmed.
std::string decodeBody(std::string_view code);

// The vehicle group (car, moto, rv, trailer, truck) of a kind and a decoded
// body; matched is false, and the group empty, when none covers them.
struct Group {
  std::string group;
  bool matched = false;
};
Group GroupOf(std::string_view kind, std::string_view body);
// The stored group of a record, else GroupOf its kind and body; "" for none.
std::string GroupOfApproval(const Approval* approval);

enum class HybridKind : std::uint8_t { None = 0, Mild = 1, Strong = 2, Plugin = 3, Hybrid = 4 };
// "", "mild", "strong", "plugin", "hybrid".
std::string_view String(HybridKind k);
// The hybrid kind from the certificate's hybrid class and the power of the
// electric machine in kW.
HybridKind ClassifyHybrid(std::string_view hybridClass, double electricKw);
std::string normHybridClass(std::string_view hybridClass);
// A decimal of the certificate data ("1,5" is 1.5); 0 when unusable or negative.
double parseECOCFloat(std::string_view text);

}  // namespace movantra::tgdata
