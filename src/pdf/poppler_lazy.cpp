// poppler's C++ interface, opened on first use (core/lazylib.hpp). The
// members the PDF code calls are defined here and forward to the library's
// own definitions, looked up by their symbol names once each. Only the
// members listed here may be called; a new one fails to link until it is
// added.
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include "core/lazylib.hpp"
#include "pdf/poppler_lazy.hpp"

namespace movantra::pdf {

lazylib::Library& popplerLibrary() {
  // Built on the first call, with thread-safe initialisation. The pool's start and the symbol
  // lookups below share this one object, so they work on the same loaded library.
  static lazylib::Library lib("poppler", {"libpoppler-cpp.so.0"});
  return lib;
}

namespace {

// F has to spell out the member's real signature with the object pointer as first parameter.
// Nothing checks it against the symbol, so a mismatch compiles and fails only when called.
template <class F>
F popplerFunction(const char* symbol) {
  return lazylib::function<F>(popplerLibrary(), symbol);
}

}  // namespace

}  // namespace movantra::pdf

using movantra::pdf::popplerFunction;

namespace poppler {

// The base of document, page and page_renderer is empty; its constructor and
// destructor do nothing in the library either.
detail::noncopyable::noncopyable() = default;
detail::noncopyable::~noncopyable() = default;

// ustring adds no members to its string base.
ustring::~ustring() = default;

byte_array ustring::to_utf8() const {
  // The static keeps the looked-up pointer, so later calls cost one indirect call. The vector
  // comes back by value, which requires F to name the exact return type.
  static const auto f = popplerFunction<byte_array (*)(const ustring*)>("_ZNK7poppler7ustring7to_utf8Ev");
  return f(this);
}

void set_debug_error_function(debug_func debug_function, void* closure) {
  // The symbol spells std::string as the __cxx11 variant, so this code must be built with that
  // libstdc++ string ABI for the name and the string layout to match.
  static const auto f = popplerFunction<void (*)(debug_func, void*)>(
      "_ZN7poppler24set_debug_error_functionEPFvRKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEPvES8_");
  f(debug_function, closure);
}

// The owner password comes before the user password; both are strings, so swapping them would
// still compile. openWith passes neither and relies on the defaults in poppler's header. The
// caller owns the returned document.
document* document::load_from_raw_data(const char* file_data, int file_data_length, const std::string& owner_password,
                                       const std::string& user_password) {
  static const auto f = popplerFunction<document* (*)(const char*, int, const std::string&, const std::string&)>(
      "_ZN7poppler8document18load_from_raw_dataEPKciRKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEESA_");
  return f(file_data, file_data_length, owner_password, user_password);
}

document::~document() {
  // D1 is the destructor that ends the object without freeing its memory. The delete expression in
  // the calling code frees it afterwards; the deleting variant D0 would free it twice.
  static const auto f = popplerFunction<void (*)(document*)>("_ZN7poppler8documentD1Ev");
  f(this);
}

bool document::is_locked() const {
  static const auto f = popplerFunction<bool (*)(const document*)>("_ZNK7poppler8document9is_lockedEv");
  return f(this);
}

int document::pages() const {
  // The name follows the Itanium C++ mangling: N to E encloses the nested name, K marks a const
  // member, each part carries its length as in 8document and 5pages, and v means no parameters. A
  // const or parameter change in the declaration needs a different symbol.
  static const auto f = popplerFunction<int (*)(const document*)>("_ZNK7poppler8document5pagesEv");
  return f(this);
}

page* document::create_page(int index) const {
  // The caller owns the page and must handle null, as extractPDFText and renderPage do.
  static const auto f = popplerFunction<page* (*)(const document*, int)>("_ZNK7poppler8document11create_pageEi");
  return f(this, index);
}

page::~page() {
  static const auto f = popplerFunction<void (*)(page*)>("_ZN7poppler4pageD1Ev");
  f(this);
}

ustring page::text(const rectf& rect) const {
  // The reference to a rectangle of double is part of the symbol and selects this overload of
  // text. extractPDFText gives no rectangle, so the header's default is passed on.
  static const auto f = popplerFunction<ustring (*)(const page*, const rectf&)>("_ZNK7poppler4page4textERKNS_9rectangleIdEE");
  return f(this, rect);
}

rectf page::page_rect(page_box_enum box) const {
  static const auto f = popplerFunction<rectf (*)(const page*, page_box_enum)>(
      "_ZNK7poppler4page9page_rectENS_13page_box_enumE");
  return f(this, box);
}

page_renderer::page_renderer() {
  // C1 constructs the complete object in storage the caller already provides, here the local
  // variable in renderPage. Its members are set up by the library, so nothing may be initialised
  // on this side.
  static const auto f = popplerFunction<void (*)(page_renderer*)>("_ZN7poppler13page_rendererC1Ev");
  f(this);
}

page_renderer::~page_renderer() {
  static const auto f = popplerFunction<void (*)(page_renderer*)>("_ZN7poppler13page_rendererD1Ev");
  f(this);
}

void page_renderer::set_render_hint(render_hint hint, bool on) {
  static const auto f = popplerFunction<void (*)(page_renderer*, render_hint, bool)>(
      "_ZN7poppler13page_renderer15set_render_hintENS0_11render_hintEb");
  f(this, hint, on);
}

void page_renderer::set_image_format(image::format_enum format) {
  static const auto f = popplerFunction<void (*)(page_renderer*, image::format_enum)>(
      "_ZN7poppler13page_renderer16set_image_formatENS_5image11format_enumE");
  f(this, format);
}

image page_renderer::render_page(const page* p, double xres, double yres, int x, int y, int w, int h,
                                 rotation_enum rotate) const {
  // All eight arguments are passed explicitly, because a function pointer carries no defaults.
  // renderPage gives only the page and the two resolutions; the rest comes from the header's
  // declaration.
  static const auto f = popplerFunction<image (*)(const page_renderer*, const page*, double, double, int, int, int, int,
                                                  rotation_enum)>(
      "_ZNK7poppler13page_renderer11render_pageEPKNS_4pageEddiiiiNS_13rotation_enumE");
  return f(this, p, xres, yres, x, y, w, h, rotate);
}

image::~image() {
  // Runs for the image that renderPage holds as a local, so the pointer from const_data must not
  // be used after that function returns.
  static const auto f = popplerFunction<void (*)(image*)>("_ZN7poppler5imageD1Ev");
  f(this);
}

bool image::is_valid() const {
  static const auto f = popplerFunction<bool (*)(const image*)>("_ZNK7poppler5image8is_validEv");
  return f(this);
}

int image::width() const {
  static const auto f = popplerFunction<int (*)(const image*)>("_ZNK7poppler5image5widthEv");
  return f(this);
}

int image::height() const {
  static const auto f = popplerFunction<int (*)(const image*)>("_ZNK7poppler5image6heightEv");
  return f(this);
}

int image::bytes_per_row() const {
  // The distance between row starts, which may exceed width times the pixel size; readers step by
  // it rather than by the width.
  static const auto f = popplerFunction<int (*)(const image*)>("_ZNK7poppler5image13bytes_per_rowEv");
  return f(this);
}

const char* image::const_data() const {
  static const auto f = popplerFunction<const char* (*)(const image*)>("_ZNK7poppler5image10const_dataEv");
  return f(this);
}

}  // namespace poppler
