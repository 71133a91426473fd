#pragma once
// Shared by the registration-scan tests: the image and PDF makers, the
// type-approval file and the feature's database fixture, with one list of
// library allocations that live as long as the process (suppressions.cpp).
#define MOVANTRA_TEST_OWN_LSAN_SUPPRESSIONS
#include "features/ledger/fixture.hpp"
#include "image/fixtures.hpp"
#include "pdf/pdf_fixtures.hpp"
#include "tgdata/fixture.hpp"
