/*
 * Guards the shared float writer, which gets only finite values.
 */
#include "model/gojson.hpp"

#include <cmath>

namespace movantra::model {

void appendGoFloat(std::string& out, double v) { gojson::appendFloat(out, std::isfinite(v) ? v : 0.0); }

}  // namespace movantra::model
