#pragma once
// An opened mirror and the look-ups of its current blobs. A store keeps the
// manifest it loaded and never writes it.
//
//   auto store = astramirror::OpenStore(root);
//   auto file = store->Resolve("9000-EU-OBFCM/obfcm.csv");   // blob file path
//   store->Materialize("1000-Fahrzeuge_IVZ/x.txt", "/tmp/work/x.txt");
#include <string>
#include <string_view>

#include "astramirror/manifest.hpp"
#include "core/error.hpp"

namespace movantra::astramirror {

struct Store {
  std::string root;
  Manifest manifest;

  // Entries held, gone ones included.
  size_t Held() const { return manifest.entries.size(); }
  // The file-system path of the current blob of an archive path; a gone
  // entry resolves like any other.
  Result<std::string> Resolve(std::string_view archivePath) const;
  // Makes dest show the current blob: removes dest, then hard-links it,
  // else links it symbolically. Nothing is copied.
  Result<void> Materialize(std::string_view archivePath, const std::string& dest) const;
};

Result<Store> OpenStore(std::string_view root);
// OpenStore, then Resolve.
Result<std::string> Resolve(std::string_view root, std::string_view archivePath);

}  // namespace movantra::astramirror
