// A server for the browser test of the assistant upload page: the assembled
// program on a fresh database in a temporary folder with one car of the
// default profile and a stored document-reader key; the provider's address
// refuses connections, so an accepted invoice fails in the background. It
// binds 127.0.0.1 on a free port, prints "listening <port>" and serves until
// it is killed.

#include "e2e/assembled.hpp"

using namespace movantra;

int mcpuploadServer(int, char**) {
  return e2e::runAssembled(
      {.name = "mcpupload",
       .configure = [](config::Config& cfg) { cfg.LLMBaseURL = "http://127.0.0.1:9"; },
       .seed = [](db::Pool& w) {
         return e2e::execAll(
             w, {"INSERT INTO cars (id, name, make, model, owner_profile_id) VALUES ('C1', 'Golf', 'VW', 'Golf', "
                 "'default')",
                 "INSERT OR REPLACE INTO settings (profile_id, key, value) VALUES ('default', 'ocr_api_key', "
                 "'sk-e2e')"});
       }});
}
