/*
 * Redirects calls of zbar's C functions to a library that is opened at run time, through macros
 * named like the functions themselves. The real header comes first so that its declarations are
 * read before those names become macros.
 */
#pragma once
// zbar, opened on first use (core/lazylib.hpp). Included after <zbar.h>,
// which declares the C interface in namespace zbar for C++.
#include <zbar.h>

#include "core/lazylib.hpp"

namespace movantra::ai {
// Defined in qrbill.cpp; the macros name it in full, so they work from any namespace.
lazylib::Library& zbarLibrary();
}  // namespace movantra::ai

// Write these names without zbar:: in front, since the macro replaces only the name itself. A zbar
// function without a line here would be called directly and need the library at link time.
#define zbar_image_create MOVANTRA_LAZY_IN(::movantra::ai::zbarLibrary(), ::zbar, zbar_image_create)
#define zbar_image_destroy MOVANTRA_LAZY_IN(::movantra::ai::zbarLibrary(), ::zbar, zbar_image_destroy)
#define zbar_image_first_symbol MOVANTRA_LAZY_IN(::movantra::ai::zbarLibrary(), ::zbar, zbar_image_first_symbol)
#define zbar_image_scanner_create MOVANTRA_LAZY_IN(::movantra::ai::zbarLibrary(), ::zbar, zbar_image_scanner_create)
#define zbar_image_scanner_destroy MOVANTRA_LAZY_IN(::movantra::ai::zbarLibrary(), ::zbar, zbar_image_scanner_destroy)
#define zbar_image_scanner_set_config MOVANTRA_LAZY_IN(::movantra::ai::zbarLibrary(), ::zbar, zbar_image_scanner_set_config)
#define zbar_image_set_data MOVANTRA_LAZY_IN(::movantra::ai::zbarLibrary(), ::zbar, zbar_image_set_data)
#define zbar_image_set_format MOVANTRA_LAZY_IN(::movantra::ai::zbarLibrary(), ::zbar, zbar_image_set_format)
#define zbar_image_set_size MOVANTRA_LAZY_IN(::movantra::ai::zbarLibrary(), ::zbar, zbar_image_set_size)
#define zbar_scan_image MOVANTRA_LAZY_IN(::movantra::ai::zbarLibrary(), ::zbar, zbar_scan_image)
#define zbar_symbol_get_data MOVANTRA_LAZY_IN(::movantra::ai::zbarLibrary(), ::zbar, zbar_symbol_get_data)
#define zbar_symbol_get_data_length MOVANTRA_LAZY_IN(::movantra::ai::zbarLibrary(), ::zbar, zbar_symbol_get_data_length)
#define zbar_symbol_get_type MOVANTRA_LAZY_IN(::movantra::ai::zbarLibrary(), ::zbar, zbar_symbol_get_type)
#define zbar_symbol_next MOVANTRA_LAZY_IN(::movantra::ai::zbarLibrary(), ::zbar, zbar_symbol_next)
