#pragma once
// Schedules shared by the motorhome, motorcycle, trailer and truck rules of
// several cantons, and the registration steps of those groups.
#include <string>

#include "cantontax/cantontax.hpp"

namespace movantra::cantontax {

// The payload in kg: PayloadKg when known, else gross minus kerb weight when
// both are known, else 0.
int owPayload(const Inputs& in);

// Schwyz base tariff on total weight, not rounded.
double szWeightSchedule(double weightKg);
// Nidwalden base tariff on total weight: 200 plus started 100 kg steps above 1,000 kg.
double nwWeightTable(double weightKg);
// Geneva's weight schedule with its zero-emission halving from 2025; notes a
// missing weight.
Result geWeightTax(const Inputs& in, int year);
// St. Gallen simple tax: 0.27 CHF/kg for the first tonne, each further tonne at
// 0.88 of the one before, not rounded.
double sgEinfacheSteuer(double weightKg);
// Lucerne's 27-band weight table of motorhomes and trucks.
double luWeightBand(double weightKg);
// Zug's marginal total-weight ladder (without the 200 base).
double zgWeightLadder(double weightKg);

// The result of a tractor unit taxed on a measure the inputs do not hold:
// confidence 0, no amount, and the single note naming the field.
Result tractorNotComputable(const std::string& field);

}  // namespace movantra::cantontax
