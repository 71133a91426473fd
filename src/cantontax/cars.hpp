#pragma once
// Passenger-car rule functions (group "car"), one per canton and tariff
// period. The motorhome rules of several cantons reuse them.
#include "cantontax/cantontax.hpp"

namespace movantra::cantontax {

// Cantons taxing on CO2, alone or with weight and power.
Result neCar(const Inputs& in, int year);
Result geCar(const Inputs& in, int year);
Result bsCar(const Inputs& in, int year);
Result juCar(const Inputs& in, int year);
Result tiCar(const Inputs& in, int year);

// Cantons taxing on displacement.
Result owCar(const Inputs& in, int year);
Result nwCar(const Inputs& in, int year);
Result glCar(const Inputs& in, int year);
Result zgCar(const Inputs& in, int year);
Result shCar(const Inputs& in, int year);
Result soCar(const Inputs& in, int year);
Result tgCar(const Inputs& in, int year);
Result vsCar(const Inputs& in, int year);
Result grCar(const Inputs& in, int year);
double vsDisplacementFee(double displacement);
struct CO2Gates {
  int full;     // at or below: 80 % off
  int partial;  // at or below: 60 % off
};
CO2Gates grCO2Gates(int year, int registrationYear);

// Cantons taxing on power, alone or with weight and CO2.
Result frCarOld(const Inputs& in, int year);
Result frCar(const Inputs& in, int year);
Result luCarOld(const Inputs& in, int year);
Result luCar(const Inputs& in, int year);
Result szCar(const Inputs& in, int year);
Result agCarOld(const Inputs& in, int year);
Result agCarNew(const Inputs& in, int year);
Result sgCarOld(const Inputs& in, int year);
Result sgCarNew(const Inputs& in, int year);
Result vdCar(const Inputs& in, int year);
// Taxable horsepower of the Lucerne tariff until 2024, before rounding.
double luOldSteuerPS(const Inputs& in);
double luEcoCO2Limit(int registrationYear);
// Vaud's CO2 bonus (negative) or malus as a share of the base.
double vdCO2Percent(int year, const Inputs& in);
// A share as note text: −0.9 gives "−90 %", 0.15 "+15 %".
std::string pct(double p);

// Cantons taxing on total weight, and Zurich.
Result beCar(const Inputs& in, int year);
Result urCar(const Inputs& in, int year);
Result arCar(const Inputs& in, int year);
Result aiCar(const Inputs& in, int year);
Result blCar(const Inputs& in, int year);
Result zhCar2014(const Inputs& in, int year);
double zhDisplacementFee(int displacementCcm);
double zhWeightFee(int grossWeightKg);

}  // namespace movantra::cantontax
