// A server for the browser test of the document viewer and the papers page:
// the assembled program on a database in the folder given with --dir
// (filled on the first start, kept across restarts) with two cars of the
// default profile, a registration image of the first, a policy (PDF) shared
// by both, a personal licence (image) and a warranty (PDF) of the first car.
// It binds 127.0.0.1 on the port given with --port (0, the default, picks a
// free one), prints "listening <port>" and serves until it is killed.

#include <cstdlib>
#include <string>
#include <string_view>

#include "db/db.hpp"
#include "e2e/assembled.hpp"

using namespace movantra;

namespace {

// A 48 x 32 green PNG.
constexpr std::string_view kPNG =
    "89504e470d0a1a0a0000000d4948445200000030000000200802000000dbb66c4b000000324944415478daedce310d000008"
    "03b039411622f0ffe3827034a980a6a65f8990909090909090909090909090909090d0a505ef05464c57b0aca30000000049"
    "454e44ae426082";

constexpr std::string_view kPDF =
    "%PDF-1.4\n1 0 obj <</Type /Catalog /Pages 2 0 R>> endobj\n"
    "2 0 obj <</Type /Pages /Kids [3 0 R] /Count 1>> endobj\n"
    "3 0 obj <</Type /Page /Parent 2 0 R /MediaBox [0 0 200 100]>> endobj\n"
    "trailer <</Root 1 0 R>>\n%%EOF\n";

Result<void> seed(db::Pool& w) {
  for (const std::string& sql : {
           std::string("INSERT INTO cars (id, name, make, model, owner_profile_id) VALUES "
                       "('C1', 'Golf', 'VW', 'Golf', 'default'), ('C2', 'Zoe', 'Renault', 'Zoe', 'default')"),
           "INSERT INTO car_assets (key, data, content_type) VALUES "
           "('document/A1.png', x'" + std::string(kPNG) + "', 'image/png'),"
           "('document/U2.png', x'" + std::string(kPNG) + "', 'image/png')",
           std::string("INSERT INTO documents (id, profile_id, kind, title, asset_key, valid_to, created_at) VALUES "
                       "('A1', 'default', 'ausweis', '', 'document/A1.png', NULL, '2025-01-01 09:00:00'),"
                       "('U1', 'default', 'insurance', 'Police', 'document/U1.pdf', date('now', '+200 days'), "
                       "'2025-01-01 10:00:00'),"
                       "('U2', 'default', 'licence', 'Licence', 'document/U2.png', NULL, '2025-01-02 10:00:00'),"
                       "('U3', 'default', 'warranty', 'Warranty', 'document/U3.pdf', NULL, '2025-01-03 10:00:00')"),
           std::string("INSERT INTO document_cars VALUES ('A1', 'C1'), ('U1', 'C1'), ('U1', 'C2'), ('U3', 'C1')"),
       })
    if (auto r = w.exec(sql); !r) return fail("{}: {}", sql, r.error().message);
  for (const char* key : {"document/U1.pdf", "document/U3.pdf"})
    if (auto r = w.exec("INSERT INTO car_assets (key, data, content_type) VALUES (?, CAST(? AS BLOB), "
                        "'application/pdf')",
                        key, std::string(kPDF));
        !r)
      return fail("{}: {}", key, r.error().message);
  return ok();
}

}  // namespace

int papersServer(int argc, char** argv) {
  e2e::ModeConfig mode{.name = "papers", .seed = seed, .seedOnce = true};
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string_view flag = argv[i];
    if (flag == "--port") mode.port = std::atoi(argv[i + 1]);
    if (flag == "--dir") mode.dir = argv[i + 1];
  }
  if (mode.dir.empty()) return 2;
  return e2e::runAssembled(mode);
}
