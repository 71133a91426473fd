#pragma once
// A small car for the card tests: a petrol hatchback held three years with
// costs in every bucket, two years of entries and a cover photo colour.
#include "model/analysis.hpp"

namespace movantra::testing::sharecards {

inline model::CarAnalysis fixtureCar() {
  model::CarAnalysis a;
  a.Car.ID = "car1";
  a.Car.Make = "Volta";
  a.Car.Model = "Kombi 1.6";
  a.Car.ModelYear = 2019;
  a.Car.Drivetrain = "benzin";
  a.Car.PowerKw = 110;
  a.Car.KerbWeightKg = 1500;
  a.Car.DisplacementCcm = 1598;
  a.Car.FuelConsumptionL100km = 6.2;
  a.Car.Seats = 5;
  a.Car.EmissionClass = 6;
  a.Car.Color = "Blau";
  a.Rarity = "uncommon";
  a.KmDriven = 42'500;
  a.YearsHeld = 3.2;
  a.AdjTotalPerKm = 0.512;
  a.TotalCost = 21'760;
  a.FuelCost = 6'000;
  a.WorkshopTotal = 2'400;
  a.FixedByCategory = {{"insurance", 3'000}, {"tax", 900}, {"vignette", 120}};
  a.BuyPrice = 30'000;
  a.SellPrice = 25'000;
  a.IsSold = true;
  a.FuelCostPerKm = 0.14;
  a.EnergyStreams = {{.Category = "fuel", .Unit = "L", .MeasuredConsumption = 6.8}};
  model::Entry buy{.ID = "e0", .Date = model::dateOf(2021, 3, 1), .Category = "purchase", .Amount = 30'000};
  a.BuyEntry = buy;
  a.Entries = {buy,
               {.ID = "e1", .Date = model::dateOf(2024, 5, 2), .Category = "fuel", .Amount = 2'000},
               {.ID = "e2", .Date = model::dateOf(2025, 6, 2), .Category = "fuel", .Amount = 1'500}};
  return a;
}

}  // namespace movantra::testing::sharecards
