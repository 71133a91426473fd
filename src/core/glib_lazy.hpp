#pragma once
// GLib and GObject, opened on first use (core/lazylib.hpp). libvips, pango
// and GMime are built on them and load them as their own dependency; the
// code here calls a few of their functions directly (freeing what those
// libraries hand out, reference counts, type checks, UTF-8 steps). Included
// after every GLib header, and by the redirect headers of the libraries
// built on GLib, so that a call anywhere in those sources goes through the
// opened copy.
#include <glib-object.h>
#include <glib.h>

#include "core/lazylib.hpp"

namespace movantra::lazylib {
// libglib-2.0 alone: the text helpers need no object system.
Library& glibLibrary();
// libgobject-2.0, which loads libglib-2.0 with it.
Library& gobjectLibrary();
}  // namespace movantra::lazylib

#define MOVANTRA_GLIB(fn) MOVANTRA_LAZY(::movantra::lazylib::glibLibrary(), fn)
#define MOVANTRA_GOBJECT(fn) MOVANTRA_LAZY(::movantra::lazylib::gobjectLibrary(), fn)

#define g_free MOVANTRA_GLIB(g_free)
#define g_log MOVANTRA_GLIB(g_log)
#define g_malloc MOVANTRA_GLIB(g_malloc)
#define g_unichar_isspace MOVANTRA_GLIB(g_unichar_isspace)
#define g_unichar_to_utf8 MOVANTRA_GLIB(g_unichar_to_utf8)
#define g_unichar_tolower MOVANTRA_GLIB(g_unichar_tolower)
#define g_unichar_toupper MOVANTRA_GLIB(g_unichar_toupper)
#define g_utf8_get_char_validated MOVANTRA_GLIB(g_utf8_get_char_validated)
#define g_utf8_offset_to_pointer MOVANTRA_GLIB(g_utf8_offset_to_pointer)
#define g_utf8_strlen MOVANTRA_GLIB(g_utf8_strlen)
#define g_utf8_strup MOVANTRA_GLIB(g_utf8_strup)
// The table of UTF-8 sequence lengths behind g_utf8_next_char.
#define g_utf8_skip MOVANTRA_LAZY_DATA(::movantra::lazylib::glibLibrary(), g_utf8_skip)

#define g_object_unref MOVANTRA_GOBJECT(g_object_unref)
#define g_type_check_instance_cast MOVANTRA_GOBJECT(g_type_check_instance_cast)
#define g_type_check_instance_is_a MOVANTRA_GOBJECT(g_type_check_instance_is_a)
// GObject's own macro returns the argument's type; so does this one.
#undef g_object_ref
#define g_object_ref(obj) (static_cast<glib_typeof(obj)>(MOVANTRA_GOBJECT(g_object_ref)(obj)))
