/*
 * Supplies the list of document kinds, built as a new vector on each call.
 */
#include "model/records.hpp"

namespace movantra::model {

std::vector<std::string> DocumentKinds() {
  return {"invoice", "booklet", "ausweis", "photo", "insurance", "licence", "contract", "warranty", "vignette", "other"};
}

}  // namespace movantra::model
