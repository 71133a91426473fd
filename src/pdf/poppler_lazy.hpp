#pragma once
#include "core/lazylib.hpp"

namespace movantra::pdf {

// libpoppler-cpp, opened on first use (poppler_lazy.cpp).
lazylib::Library& popplerLibrary();

}  // namespace movantra::pdf
