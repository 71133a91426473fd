// A process that replicates a database while it writes to it, for the test
// that kills it with SIGKILL.
//   backup_writer write  <db> <endpoint> <bucket>   commits rows until killed,
//                                                   printing "committed N" after each
//   backup_writer attach <db> <endpoint> <bucket>   attaches, reports, detaches
#include <cstdio>
#include <string>

#include "backup/replica.hpp"
#include "backup/replicator.hpp"
#include "fixtures.hpp"

using namespace movantra;

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  std::string mode = argv[1], path = argv[2];
  backup::Config cfg;
  cfg.Endpoint = argv[3];
  cfg.Bucket = argv[4];
  cfg.Region = "eu-central-2";
  cfg.AccessKeyID = "S3RVER";
  cfg.SecretAccessKey = "S3RVER-secret";
  cfg.ForcePathStyle = true;
  auto m = backup::NewManager(cfg);
  auto ctx = Context::Background();
  backup::testing::Writer w(path);
  auto detach = m->Attach(ctx, "crash", path);
  if (!detach) {
    std::fprintf(stderr, "attach: %s\n", detach.error().message.c_str());
    return 1;
  }
  if (mode == "attach") {
    std::printf("attached txid=%s\n", m->Status().at(0).TXID.c_str());
    auto r = (*detach)(ctx);
    return r ? 0 : 1;
  }
  for (int i = 1;; ++i) {
    w.insert(i, 1, 500);
    std::printf("committed %d\n", i);
    std::fflush(stdout);
  }
}
