#pragma once
// Source files and result queries for the builder tests: Latin-1
// tab-separated files written from UTF-8 literals, workbooks written with
// libzip, and plain SQLite reads of a built file.
#include <sqlite3.h>
#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace movantra::tgbuild::testing {

inline void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// UTF-8 text (code points below 256) as Latin-1 bytes.
inline std::string latin1(const std::string& utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size(); ++i) {
    auto b = static_cast<unsigned char>(utf8[i]);
    if (b >= 0xC2 && b <= 0xC3 && i + 1 < utf8.size()) {
      out += static_cast<char>(((b & 0x1F) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F));
    } else {
      out += static_cast<char>(b);
    }
  }
  return out;
}

// A tab-separated Latin-1 file: a header and rows of cells.
inline std::string tsv(const std::vector<std::vector<std::string>>& lines) {
  std::string out;
  for (const auto& cells : lines) {
    for (size_t i = 0; i < cells.size(); ++i) out += (i ? "\t" : "") + cells[i];
    out += "\r\n";
  }
  return latin1(out);
}

// Rows of a query against a file, each cell as text ("" for NULL).
inline std::vector<std::vector<std::string>> query(const std::string& path, const std::string& sql) {
  std::vector<std::vector<std::string>> out;
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db) << ": " << sql;
  while (st && sqlite3_step(st) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int i = 0; i < sqlite3_column_count(st); ++i) {
      auto t = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
      row.push_back(t ? t : "");
    }
    out.push_back(std::move(row));
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

// The one value of a query, "<none>" without a row.
inline std::string value(const std::string& path, const std::string& sql) {
  auto rows = query(path, sql);
  return rows.empty() || rows[0].empty() ? "<none>" : rows[0][0];
}

// A package written with libzip from (member name, content) pairs.
inline void writeZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& members) {
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(z, nullptr);
  for (const auto& [name, content] : members) {
    zip_source_t* src = zip_source_buffer(z, content.data(), content.size(), 0);
    ASSERT_GE(zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8), 0) << name;
  }
  ASSERT_EQ(zip_close(z), 0);
}

// A workbook of one sheet part: the sheet's name as written in
// workbook.xml, the relationship's target, the sheet's rows XML, and a
// shared-strings part when given.
struct Workbook {
  std::string sheetNameXML = "Sheet1";
  std::string target = "worksheets/sheet1.xml";
  std::string member = "xl/worksheets/sheet1.xml";
  std::string rows;
  std::optional<std::string> sharedStrings;

  void write(const std::string& path) const {
    std::vector<std::pair<std::string, std::string>> m = {
        {"xl/workbook.xml",
         R"(<?xml version="1.0" encoding="UTF-8"?>)"
         R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
         R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets>)"
         R"(<sheet name="Other" sheetId="1" r:id="rId9"/>)"
         R"(<sheet name=")" + sheetNameXML + R"(" sheetId="2" r:id="rId2"/></sheets></workbook>)"},
        {"xl/_rels/workbook.xml.rels",
         R"(<?xml version="1.0" encoding="UTF-8"?>)"
         R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
         R"(<Relationship Id="rId9" Type="x" Target="worksheets/other.xml"/>)"
         R"(<Relationship Id="rId2" Type="x" Target=")" + target + R"("/></Relationships>)"},
        {member, R"(<?xml version="1.0" encoding="UTF-8"?>)"
                 R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)" +
                     rows + "</sheetData></worksheet>"},
    };
    if (sharedStrings)
      m.push_back({"xl/sharedStrings.xml",
                   R"(<?xml version="1.0" encoding="UTF-8"?>)"
                   R"(<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)" +
                       *sharedStrings + "</sst>"});
    writeZip(path, m);
  }
};

// An inline row of cells (reference, type, value) for a sheet.
inline std::string cellXML(const std::string& ref, const std::string& type, const std::string& v) {
  std::string t = type.empty() ? "" : " t=\"" + type + "\"";
  return "<c r=\"" + ref + "\"" + t + "><v>" + v + "</v></c>";
}

// A row of inline text cells of the overall list's sheet, from column A on
// (an empty text leaves its cell out).
// With inlineStrings the texts are held as inline strings, as some
// programs save a workbook.
inline std::string gesamtRow(int r, const std::vector<std::string>& cells, bool inlineStrings = false) {
  std::string xml = "<row r=\"" + std::to_string(r) + "\">";
  for (size_t i = 0; i < cells.size(); ++i) {
    if (cells[i].empty()) continue;
    std::string col(1, static_cast<char>('A' + i));
    if (inlineStrings)
      xml += "<c r=\"" + col + std::to_string(r) + "\" t=\"inlineStr\"><is><t>" + cells[i] + "</t></is></c>";
    else
      xml += "<c r=\"" + col + std::to_string(r) + "\" t=\"str\"><v>" + cells[i] + "</v></c>";
  }
  return xml + "</row>";
}

// A ";"-separated UTF-8 file of records, each cell written as it stands.
inline std::string csv(const std::vector<std::vector<std::string>>& records, bool bom = false) {
  std::string out = bom ? "\xEF\xBB\xBF" : "";
  for (const auto& cells : records) {
    for (size_t i = 0; i < cells.size(); ++i) out += (i ? ";" : "") + cells[i];
    out += "\r\n";
  }
  return out;
}

// The names in a folder, sorted.
inline std::vector<std::string> listDir(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace movantra::tgbuild::testing
