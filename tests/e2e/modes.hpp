// The modes of the browser-test server, one line each: the name the tests
// pass as its first argument and the function that serves it. Each function
// is the former main of one test server; it receives the arguments after the
// mode, with the mode's name in argv[0].
#pragma once

#define MOVANTRA_E2E_MODES(X)             \
  X("auth", authServer)                   \
  X("autofill", autofillServer)           \
  X("cards", cardsServer)                 \
  X("datasheet", datasheetServer)         \
  X("docviews", docviewsServer)           \
  X("entries", entriesServer)             \
  X("featurescripts", featurescriptsServer) \
  X("garage", garageServer)               \
  X("intake", intakeServer)               \
  X("live", liveServer)                   \
  X("mcpupload", mcpuploadServer)         \
  X("pagescript", pagescriptServer)       \
  X("papers", papersServer)               \
  X("reviews", reviewsServer)             \
  X("story", storyServer)                 \
  X("styles", stylesServer)               \
  X("trips", tripsServer)                 \
  X("ui", uiServer)                       \
  X("upload", uploadServer)               \
  X("vehicles", vehiclesServer)           \
  X("web", webServer)

#define MOVANTRA_E2E_DECLARE(name, fn) int fn(int argc, char** argv);
MOVANTRA_E2E_MODES(MOVANTRA_E2E_DECLARE)
#undef MOVANTRA_E2E_DECLARE
