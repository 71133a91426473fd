#pragma once
// Values decoded from JSON written as text the way the settings and the
// correction messages show them: Go's %v form of the decoded value.
//
//   goValueText(R"("abc")") == "abc"     goValueText("true") == "true"
//   goValueText("6") == "6"              goValueText("0.25") == "0.25"
//   goValueText("1000000") == "1e+06"    goValueText("null") == ""
#include <string>
#include <string_view>

namespace movantra {

// A number in Go's %v form: the shortest text that reads back, with an
// exponent ("1e+06", "1e-05") below 1e-4 and from 1e6 of the leading digit.
std::string goNumberText(double v);

// The text of one JSON value: a string as it stands, true and false, numbers
// as goNumberText, arrays as "[a b]", objects as "map[k:v]" (keys sorted),
// null (and an empty or unreadable text) as the empty text; a null inside an
// array or object reads "<nil>".
std::string goValueText(std::string_view jsonValue);

}  // namespace movantra
