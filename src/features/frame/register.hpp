#pragma once
// What the live engine's pages read around their sections: the kept
// analyses, the frame's inputs and the program's version.
#include "features/ledger/services.hpp"
#include "live/sections.hpp"

namespace movantra::app {

live::PageDeps FramePages(const features::ledger::Services& s);

}  // namespace movantra::app
