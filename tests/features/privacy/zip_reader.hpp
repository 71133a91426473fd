#pragma once
// Reads a ZIP file back for the tests: entry names in order, their bytes,
// compression and DOS date fields.
#include <zip.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace movantra::features::privacy::testing {

struct ZipEntry {
  std::string name;
  std::string data;
  int method = 0;
  uint16_t dosTime = 1, dosDate = 1;
  uint8_t madeBy = 0;      // the system of "version made by" (3: Unix)
  uint32_t external = 0;   // the external attributes (Unix mode in the upper half)
};

inline std::vector<ZipEntry> readZip(const std::string& path) {
  int code = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (!za) throw std::runtime_error("open zip " + path);
  std::vector<ZipEntry> out;
  zip_int64_t n = zip_get_num_entries(za, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    zip_stat_t st;
    zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
    ZipEntry e;
    e.name = st.name;
    e.method = st.comp_method;
    zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
    e.data.resize(st.size);
    if (st.size) zip_fread(f, e.data.data(), st.size);
    zip_fclose(f);
    out.push_back(std::move(e));
  }
  zip_close(za);
  // The date and time fields of every central-directory record, in order.
  std::ifstream in(path, std::ios::binary);
  std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t k = 0;
  for (size_t at = raw.find("PK\x01\x02"); at != std::string::npos && k < out.size(); at = raw.find("PK\x01\x02", at + 4)) {
    auto u16 = [&](size_t o) { return static_cast<uint16_t>(static_cast<unsigned char>(raw[o]) | static_cast<unsigned char>(raw[o + 1]) << 8); };
    out[k].dosTime = u16(at + 12);
    out[k].dosDate = u16(at + 14);
    out[k].madeBy = static_cast<uint8_t>(raw[at + 5]);
    out[k].external = static_cast<uint32_t>(u16(at + 38)) | static_cast<uint32_t>(u16(at + 40)) << 16;
    ++k;
  }
  return out;
}

inline const ZipEntry* entry(const std::vector<ZipEntry>& es, const std::string& name) {
  for (const auto& e : es)
    if (e.name == name) return &e;
  return nullptr;
}

}  // namespace movantra::features::privacy::testing
