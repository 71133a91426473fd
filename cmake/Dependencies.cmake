# Every third-party library comes from a Debian package (scripts/setup.sh).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(CURL REQUIRED)
find_package(ZLIB REQUIRED)
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
pkg_check_modules(CBOR REQUIRED IMPORTED_TARGET libcbor)
# libvips decodes, scales and encodes images (JPEG, PNG, WebP, HEIC through libheif).
pkg_check_modules(VIPS REQUIRED IMPORTED_TARGET vips)
pkg_check_modules(POPPLER_CPP REQUIRED IMPORTED_TARGET poppler-cpp)
pkg_check_modules(CAIRO IMPORTED_TARGET cairo)
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
# QR codes: zbar reads them (the Swiss QR bill), libqrencode writes them.
pkg_check_modules(ZBAR REQUIRED IMPORTED_TARGET zbar)
pkg_check_modules(QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
# Markdown of the owners' public reviews: cmark-gfm with its table extension
# (libcmark-gfm.pc links both libraries).
pkg_check_modules(CMARK_GFM REQUIRED IMPORTED_TARGET libcmark-gfm)
# E-mail: RFC 5322 address parsing, quoted-printable and base64 (GMime 3).
# GMime and GLib/GObject are opened on first use like the libraries above
# (src/email/gmime_lazy.hpp, src/core/glib_lazy.hpp); only their headers
# are used here.
pkg_check_modules(GMIME REQUIRED IMPORTED_TARGET gmime-3.0)
# International domain names of mail addresses in A-labels (libidn2, which
# GMime loads too; opened on first use, src/email/address.cpp).
pkg_check_modules(IDN2 REQUIRED IMPORTED_TARGET libidn2)
pkg_check_modules(GOBJECT REQUIRED IMPORTED_TARGET gobject-2.0 glib-2.0)

# Compiles target against a package's headers without linking the package:
# for the libraries opened on first use (src/core/lazylib.hpp).
function(movantra_package_headers target pkg)
  target_include_directories(${target} SYSTEM PUBLIC ${${pkg}_INCLUDE_DIRS})
  target_compile_options(${target} PUBLIC ${${pkg}_CFLAGS_OTHER})
endfunction()
# Boost is header-only here and is included by src/http alone.
find_package(Boost 1.74 REQUIRED)
if(BUILD_TESTING)
  find_package(GTest REQUIRED)
endif()
if(MOVANTRA_BENCH)
  find_package(benchmark REQUIRED)
endif()
