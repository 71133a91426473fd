#pragma once
// PDFs made at run time with cairo: one page per text, each text on one line
// in a monospaced font so that the text layer gives it back as it stands.
#include <fmt/format.h>
#include <cairo-pdf.h>
#include <cairo.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support.hpp"

// fontconfig keeps its font configuration for the life of the process once
// cairo has asked it for a face; the library's, not a leak of ours.
#ifndef MOVANTRA_TEST_OWN_LSAN_SUPPRESSIONS
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }
#endif

namespace movantra::testing::pdfs {

// A PDF of one empty page of w × h points, written out by hand (a few
// hundred bytes).
inline std::string pagePDF(int w, int h) {
  std::string body = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  auto obj = [&](const std::string& text) {
    offsets.push_back(body.size());
    body += std::to_string(offsets.size()) + " 0 obj" + text + "endobj\n";
  };
  obj("<</Type/Catalog/Pages 2 0 R>>");
  obj("<</Type/Pages/Kids[3 0 R]/Count 1>>");
  obj("<</Type/Page/Parent 2 0 R/MediaBox[0 0 " + std::to_string(w) + " " + std::to_string(h) + "]>>");
  const size_t xref = body.size();
  body += "xref\n0 4\n0000000000 65535 f \n";
  for (size_t o : offsets) {
    char line[24];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
    body += line;
  }
  body += "trailer<</Size 4/Root 1 0 R>>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return body;
}

inline std::string makePDF(const std::vector<std::string>& pageTexts) {
  std::string out;
  auto write = [](void* closure, const unsigned char* data, unsigned int len) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), len);
    return CAIRO_STATUS_SUCCESS;
  };
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(write, &out, 595, 842);  // A4 in points
  cairo_t* cr = cairo_create(surface);
  cairo_select_font_face(cr, "DejaVu Sans Mono", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 9);
  for (const auto& text : pageTexts) {
    if (!text.empty()) {
      cairo_move_to(cr, 20, 100);
      cairo_show_text(cr, text.c_str());
    }
    cairo_show_page(cr);
  }
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  cairo_status_t st = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  if (st != CAIRO_STATUS_SUCCESS) throw std::runtime_error(cairo_status_to_string(st));
  return out;
}

// The PDF encrypted with a user password by qpdf (AES-256).
inline std::string encryptPDF(const std::string& pdf, const std::string& password) {
  TempDir dir;
  {
    std::ofstream f(dir.file("in.pdf"), std::ios::binary);
    f << pdf;
  }
  auto r = run({"/usr/bin/qpdf", "--encrypt", password, password + "-owner", "256", "--", dir.file("in.pdf"),
                dir.file("out.pdf")});
  if (r.status != 0) throw std::runtime_error("qpdf: " + r.err);
  std::ifstream f(dir.file("out.pdf"), std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// A PDF without a cross-reference table, which the reader rebuilds by
// reading every object first: a valid page behind some hundred milliseconds
// of work.
inline std::string slowPDF() {
  std::string out = "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>"
                    "endobj\n3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 100]>>endobj\n";
  for (int i = 4; i < 300'000; ++i) out += fmt::format("{} 0 obj<</F {}>>endobj\n", i, i);
  return out + "trailer<</Root 1 0 R>>\n%%EOF\n";
}

}  // namespace movantra::testing::pdfs
