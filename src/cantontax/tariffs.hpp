/*
 * Keeps the tariffs as compile-time arrays, so the rule functions hold the logic and the amounts
 * sit here. A Band row prices the whole value at once, while Tier and StepTier rows carry rates to
 * be multiplied. Rows must rise by bound, since flatBracket stops at the first bound that is not
 * below the value; a value equal to a bound belongs to that row. If the last row is not open,
 * flatBracket repeats its amount for larger values, so a caller that needs another result must
 * test the range first, as owRV does.
 */
#pragma once
// Tariff tables of the motorhome, motorcycle, trailer and truck rules
// (upper bound → CHF, or upper bound → rate). Open last bands end in kOpen.
#include <array>

#include "cantontax/rates.hpp"

namespace movantra::cantontax::tariffs {

// Shared by several groups.
inline constexpr auto kNWWeight = std::to_array<StepTier>({{2500, 100, 12}, {16000, 100, 10}, {kOpen, 100, 8}});
inline constexpr auto kZGWeight = std::to_array<Tier>({{1000, 0}, {2500, 0.20}, {15000, 0.10}, {kOpen, 0.08}});
// Closed at 4,000 kg: a plain flatBracket lookup would return 651 for any heavier weight.
inline constexpr auto kGEWeight = std::to_array<Band>(
    {{600, 185.5}, {1500, 227}, {2000, 268}, {2500, 309.5}, {3000, 330}, {3500, 350.5}, {4000, 651}});
// Band widths vary, narrowing to 1,000 kg between 28,000 and 39,000 kg, so a row cannot be worked
// out from its position.
inline constexpr auto kLUWeight = std::to_array<Band>(
    {{1500, 286},  {2000, 337},  {2500, 388},  {3000, 459},  {3500, 541},  {6000, 663},  {8000, 816},
     {10000, 969}, {12000, 1122}, {14000, 1275}, {16000, 1428}, {19000, 1632}, {22000, 1836}, {25000, 2040},
     {28000, 2244}, {29000, 2321}, {30000, 2397}, {31000, 2474}, {32000, 2550}, {33000, 2627}, {34000, 2703},
     {35000, 2780}, {36000, 2856}, {37000, 2933}, {38000, 3009}, {39000, 3086}, {kOpen, 3162}});

// Motorhomes.
inline constexpr auto kOWRVPayload = std::to_array<Band>({{1500, 25}, {2000, 50}, {2500, 180}, {3000, 215}});
// Values between two bounds take the higher row: 110 kW falls under 125 and costs 506.
inline constexpr auto kFRRVPower2022 = std::to_array<Band>({{25, 246}, {50, 311}, {75, 376}, {100, 441}, {125, 506},
                                                            {150, 571}, {175, 656}, {200, 741}, {225, 826}, {250, 911},
                                                            {300, 1081}, {350, 1251}, {kOpen, 1421}});
// Has the same bounds as the 2022 table, so a vehicle keeps its row and just the amount changes:
// 110 kW now costs 532.
inline constexpr auto kFRRVPower2025 = std::to_array<Band>({{25, 259}, {50, 327}, {75, 396}, {100, 464}, {125, 532},
                                                            {150, 601}, {175, 690}, {200, 780}, {225, 869}, {250, 958},
                                                            {300, 1137}, {350, 1316}, {kOpen, 1495}});
// frRVTax comes here from 2,801 kg, or with no weight, so the first row serves 2,801 to 3,200 kg
// and the missing case. The bound at 3,500 matches the light limit, which keeps discounted and
// undiscounted weights in separate rows.
inline constexpr auto kFRRVWeight2022 = std::to_array<Band>(
    {{3200, 489}, {3500, 719}, {7500, 1084}, {14000, 1584}, {20000, 2084}, {26000, 2584}, {32000, 3084}, {kOpen, 3584}});
inline constexpr auto kFRRVWeight2025 = std::to_array<Band>(
    {{3200, 514}, {3500, 756}, {7500, 1140}, {14000, 1666}, {20000, 2192}, {26000, 2718}, {32000, 3244}, {kOpen, 3770}});

// Motorcycles.
inline constexpr auto kOWMoto = std::to_array<Band>({{125, 75}, {250, 100}, {kOpen, 135}});
inline constexpr auto kNWMoto = std::to_array<Band>({{50, 40}, {125, 60}, {250, 100}, {500, 120}, {kOpen, 140}});
inline constexpr auto kGLMoto = std::to_array<Band>({{150, 90}, {350, 100}, {500, 120}, {kOpen, 140}});
inline constexpr auto kFRMoto2022 = std::to_array<Band>(
    {{3, 98}, {5, 108}, {7, 128}, {11, 148}, {22, 168}, {50, 188}, {80, 208}, {110, 228}, {kOpen, 248}});
inline constexpr auto kFRMoto2025 = std::to_array<Band>(
    {{3, 103}, {5, 114}, {7, 135}, {11, 156}, {22, 177}, {50, 198}, {80, 219}, {110, 240}, {kOpen, 261}});
// Bounds end in 99 so that a round figure opens the next row: 99 costs 44 and 100 costs 55. Above
// 699 flatBracket stays at 110.
inline constexpr auto kSOMoto = std::to_array<Band>(
    {{50, 33}, {99, 44}, {199, 55}, {299, 66}, {399, 77}, {499, 88}, {599, 99}, {699, 110}});
inline constexpr auto kVSMoto = std::to_array<Band>({{125, 50}, {500, 65}, {kOpen, 75}});

// Trailers.
inline constexpr auto kLUTrailer = std::to_array<Band>(
    {{500, 92},    {1000, 122},  {2500, 184},  {5000, 245},  {8000, 367},  {12000, 490}, {16000, 612},
     {20000, 734}, {21000, 765}, {22000, 796}, {23000, 826}, {24000, 857}, {25000, 887}, {26000, 918},
     {27000, 949}, {28000, 979}, {29000, 1010}, {30000, 1040}, {31000, 1071}, {32000, 1102}, {33000, 1132},
     {34000, 1163}});
inline constexpr auto kOWTrailer = std::to_array<Band>({{500, 85}, {1000, 140}, {1500, 230}, {2000, 300}, {kOpen, 330}});
inline constexpr auto kGLCaravan2020 = std::to_array<Band>({{500, 72}, {1000, 86}, {kOpen, 100}});
// Same bounds as the 2020 table with higher amounts; a value of exactly 1,000 remains in the
// second row, at 105.
inline constexpr auto kGLCaravan2027 = std::to_array<Band>({{500, 85}, {1000, 105}, {kOpen, 120}});
inline constexpr auto kGLGoods2020 = std::to_array<Band>({{5000, 400}, {7500, 460}, {10000, 520}, {kOpen, 575}});
inline constexpr auto kGLGoods2027 = std::to_array<Band>({{5000, 480}, {7500, 550}, {10000, 620}, {kOpen, 690}});
inline constexpr auto kFRTrailer2022 = std::to_array<Band>(
    {{300, 34}, {600, 79}, {1200, 133}, {2500, 238}, {5000, 358}, {7500, 488}, {10000, 618}, {12500, 748}, {kOpen, 878}});
inline constexpr auto kFRTrailer2025 = std::to_array<Band>(
    {{300, 36}, {600, 83}, {1200, 140}, {2500, 250}, {5000, 377}, {7500, 513}, {10000, 650}, {12500, 787}, {kOpen, 924}});
inline constexpr auto kBSCaravan = std::to_array<Band>({{300, 52}, {1000, 86}, {1500, 129}, {kOpen, 172}});
inline constexpr auto kTGTrailer = std::to_array<Band>({{1000, 100}, {2500, 150}, {5000, 250}, {kOpen, 350}});
inline constexpr auto kTITrailer = std::to_array<Band>({{750, 105}, {3500, 150}, {10000, 200}, {kOpen, 300}});
inline constexpr auto kVDTrailer = std::to_array<Band>(
    {{1000, 50}, {4000, 100}, {8000, 387}, {16000, 452}, {32000, 517}, {64000, 646}, {kOpen, 904}});
inline constexpr auto kVSCaravan = std::to_array<Band>({{3500, 92}, {kOpen, 240}});
inline constexpr auto kVSGoods = std::to_array<Band>({{2000, 90}, {10000, 240}, {kOpen, 370}});

// Trucks.
inline constexpr auto kOWTruckPayload = kOWRVPayload;
// These rows repeat the motorhome weight table of the same year from 7,500 kg upward, so a changed
// amount has to be entered in both. Without lighter rows, any smaller weight would get 1,084.
inline constexpr auto kFRTruck2022 =
    std::to_array<Band>({{7500, 1084}, {14000, 1584}, {20000, 2084}, {26000, 2584}, {32000, 3084}, {kOpen, 3584}});
// Matches the upper rows of the 2025 motorhome weight table in the same way.
inline constexpr auto kFRTruck2025 =
    std::to_array<Band>({{7500, 1140}, {14000, 1666}, {20000, 2192}, {26000, 2718}, {32000, 3244}, {kOpen, 3770}});

}  // namespace movantra::cantontax::tariffs
