/*
 * Routes calls to libvips functions through the library object that vipsLibrary() returns.
 * Including vips.h first brings in the real declarations and types; the macros then replace each
 * listed function name wherever a source uses it, so call sites keep the ordinary libvips
 * spelling. That order matters, because a header read after the macros would have its own
 * declarations of these names rewritten.
 */
#pragma once
// libvips, opened on first use (core/lazylib.hpp). Included after every
// libvips header, by the sources that call it.
#include <vips/vips.h>

#include "core/glib_lazy.hpp"
#include "core/lazylib.hpp"

namespace movantra::image {
// The one object every macro below hands to MOVANTRA_LAZY, returned by reference so that all
// callers work on the same library.
lazylib::Library& vipsLibrary();
}  // namespace movantra::image

// The macros take no parameters, so argument lists pass through untouched, including the
// NULL-ended option lists of calls like this one. A macro's own name is not expanded again inside
// its replacement, so the plain function name reaches MOVANTRA_LAZY. A libvips function not listed
// here still compiles, but as a direct reference that bypasses vipsLibrary().
#define vips_affine MOVANTRA_LAZY(::movantra::image::vipsLibrary(), vips_affine)
#define vips_area_unref MOVANTRA_LAZY(::movantra::image::vipsLibrary(), vips_area_unref)
#define vips_array_double_new MOVANTRA_LAZY(::movantra::image::vipsLibrary(), vips_array_double_new)
#define vips_array_int_newv MOVANTRA_LAZY(::movantra::image::vipsLibrary(), vips_array_int_newv)
#define vips_autorot MOVANTRA_LAZY(::movantra::image::vipsLibrary(), vips_autorot)
#define vips_cache_set_max MOVANTRA_LAZY(::movantra::image::vipsLibrary(), vips_cache_set_max)
#define vips_cast_uchar MOVANTRA_LAZY(::movantra::image::vipsLibrary(), vips_cast_uchar)
#define vips_colourspace MOVANTRA_LAZY(::movantra::image::vipsLibrary(), vips_colourspace)
#define vips_concurrency_set MOVANTRA_LAZY(::movantra::image::vipsLibrary(), vips_concurrency_set)
#define vips_error MOVANTRA_LAZY(::movantra::image::vipsLibrary(), vips_error)
// The error text is shared by the whole process and grows until vips_error_clear empties it.
#define vips_error_buffer MOVANTRA_LAZY(::movantra::image::vipsLibrary(), vips_error_buffer)
#define vips_error_clear MOVANTRA_LAZY(::movantra::image::vipsLibrary(), vips_error_clear)
#define vips_extract_area MOVANTRA_LAZY(::movantra::image::vipsLibrary(), vips_extract_area)
#define vips_extract_band MOVANTRA_LAZY(::movantra::image::vipsLibrary(), vips_extract_band)
#define vips_flatten MOVANTRA_LAZY(::movantra::image::vipsLibrary(), vips_flatten)
#define vips_gravity MOVANTRA_LAZY(::movantra::image::vipsLibrary(), vips_gravity)
#define vips_heifload_buffer MOVANTRA_LAZY(::movantra::image::vipsLibrary(), vips_heifload_buffer)
#define vips_icc_transform MOVANTRA_LAZY(::movantra::image::vipsLibrary(), vips_icc_transform)
#define vips_image_copy_memory MOVANTRA_LAZY(::movantra::image::vipsLibrary(), vips_image_copy_memory)
#define vips_image_get_format MOVANTRA_LAZY(::movantra::image::vipsLibrary(), vips_image_get_format)
#define vips_image_get_height MOVANTRA_LAZY(::movantra::image::vipsLibrary(), vips_image_get_height)
#define vips_image_get_typeof MOVANTRA_LAZY(::movantra::image::vipsLibrary(), vips_image_get_typeof)
#define vips_image_get_width MOVANTRA_LAZY(::movantra::image::vipsLibrary(), vips_image_get_width)
#define vips_image_guess_interpretation MOVANTRA_LAZY(::movantra::image::vipsLibrary(), vips_image_guess_interpretation)
#define vips_image_hasalpha MOVANTRA_LAZY(::movantra::image::vipsLibrary(), vips_image_hasalpha)
// The image refers to the caller's bytes without copying them, so they must outlive it;
// vips_image_new_from_memory_copy takes its own copy.
#define vips_image_new_from_buffer MOVANTRA_LAZY(::movantra::image::vipsLibrary(), vips_image_new_from_buffer)
#define vips_image_new_from_memory_copy MOVANTRA_LAZY(::movantra::image::vipsLibrary(), vips_image_new_from_memory_copy)
#define vips_image_write_to_memory MOVANTRA_LAZY(::movantra::image::vipsLibrary(), vips_image_write_to_memory)
#define vips_init MOVANTRA_LAZY(::movantra::image::vipsLibrary(), vips_init)
// Returns a shared interpolator that the caller must not unref.
#define vips_interpolate_bilinear_static MOVANTRA_LAZY(::movantra::image::vipsLibrary(), vips_interpolate_bilinear_static)
#define vips_jpegsave_buffer MOVANTRA_LAZY(::movantra::image::vipsLibrary(), vips_jpegsave_buffer)
#define vips_leak_set MOVANTRA_LAZY(::movantra::image::vipsLibrary(), vips_leak_set)
#define vips_resize MOVANTRA_LAZY(::movantra::image::vipsLibrary(), vips_resize)
#define vips_rot MOVANTRA_LAZY(::movantra::image::vipsLibrary(), vips_rot)
#define vips_rotate MOVANTRA_LAZY(::movantra::image::vipsLibrary(), vips_rotate)
#define vips_thumbnail_buffer MOVANTRA_LAZY(::movantra::image::vipsLibrary(), vips_thumbnail_buffer)
#define vips_version MOVANTRA_LAZY(::movantra::image::vipsLibrary(), vips_version)
