#include "astramirror/store.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace movantra::astramirror {

Result<Store> OpenStore(std::string_view root) {
  auto m = MOVANTRA_TRY(LoadManifest(root));
  return Store{std::string(root), std::move(m)};
}

Result<std::string> Store::Resolve(std::string_view archivePath) const {
  auto it = manifest.entries.find(std::string(archivePath));
  if (it == manifest.entries.end()) {
    auto slash = archivePath.rfind('/');
    std::string_view dir = slash == std::string_view::npos ? std::string_view(".") : archivePath.substr(0, slash);
    return fail("{} is not in the mirror at {} (run `movantra astra-mirror -only {}`)", archivePath, root, dir);
  }
  const std::string& hash = it->second.sha256;
  // Only a well-formed hash becomes a file name: a hand-edited manifest
  // cannot point outside the blobs.
  if (!validHash(hash))
    return fail("{}: manifest holds {:?} where a blob hash belongs", archivePath, hash.substr(0, 64));
  std::string file = blobPath(root, hash);
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0)
    return fail("{}: manifest points at blob {}, which is not there: {}", archivePath, hash.substr(0, 12),
                fsError("stat", file, errno));
  return file;
}

Result<void> Store::Materialize(std::string_view archivePath, const std::string& dest) const {
  auto file = MOVANTRA_TRY(Resolve(archivePath));
  if (::unlink(dest.c_str()) != 0 && errno != ENOENT) return fail("{}", fsError("remove", dest, errno));
  if (::link(file.c_str(), dest.c_str()) == 0) return ok();
  if (::symlink(file.c_str(), dest.c_str()) == 0) return ok();
  return fail("materialize {}: neither a hardlink nor a symlink to {} worked: {}", archivePath, file,
              fsError("symlink", dest, errno));
}

Result<std::string> Resolve(std::string_view root, std::string_view archivePath) {
  auto store = MOVANTRA_TRY(OpenStore(root));
  return store.Resolve(archivePath);
}

}  // namespace movantra::astramirror
