#pragma once
// The tg-etl tool: builds one reference file from one source of the roads
// office's files: tgdata.db from the modern files (-in), the 1985–1995 raw
// data (-tsbasis), the overall list (-gesamtliste) or all of them merged
// (-merged); tas.db from the TAS passenger-car file (-tas); ecoc.db from the
// EU certificate data sheet (-ecoc). Without -out each source writes its
// own default file.
#include <cstdio>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace movantra::app {

struct TGETLIO {
  std::FILE* out = stdout;
  std::FILE* err = stderr;
};

Result<void> runTGETL(const std::vector<std::string>& args, const TGETLIO& io = {});

}  // namespace movantra::app
