#pragma once
// A migrated database in a fresh folder, with the secret key beside it.
#include <memory>

#include <gtest/gtest.h>

#include "db/db.hpp"
#include "db/open.hpp"
#include "settings/secrets.hpp"
#include "support.hpp"

namespace movantra::settings::testing {

struct DBFixture {
  DBFixture() : path(dir.file("movantra.db")) {
    auto opened = db::Open(path);
    if (!opened) throw std::runtime_error(opened.error().message);
    pool = *opened;
    auto configured = ConfigureSecrets(path);
    if (!configured) throw std::runtime_error(configured.error().message);
  }
  ~DBFixture() {
    SetSecretBox(nullptr);
    (void)pool->close();
  }
  movantra::testing::TempDir dir;
  std::string path;
  std::shared_ptr<db::Pool> pool;
};

}  // namespace movantra::settings::testing
