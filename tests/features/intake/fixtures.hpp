#pragma once
// Shared by the intake tests: the image and PDF makers with one list of
// library allocations that live as long as the process.
#define MOVANTRA_TEST_OWN_LSAN_SUPPRESSIONS
#include "image/fixtures.hpp"
#include "pdf/pdf_fixtures.hpp"
