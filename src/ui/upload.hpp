#pragma once
// The upload components of the page library: the upload widget in its three
// forms (single-file field, gated rail, gate-free rail), the upload card and
// its progress ring, and the registration-document scan field with its
// overlay and the number lookup field.
//
//   ui::Uploader(h, ui::galleryUploadConfig(loc, carID));
//   ui::UploadRailCards(h, "gal" + carID, cards);   // the live stream's patch
//   ui::AusweisScan(h, loc, {.ID = "empty-ausweis"});
//   ui::AusweisLookupField(h, loc, {.ExtraClass = "empty-lookup"});
//
// Every component only writes markup: the browser side lives in the feature
// scripts (__uplPick, __uplDrop, __intakeStart) and the server side of the
// uploads in the routes the configuration names.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/i18n.hpp"
#include "views/upload.hpp"
#include "web/html.hpp"

namespace movantra::ui {

// The token of a signal name made from an instance id: ASCII letters,
// digits and "_" stay, every other code point (and every byte that is not
// valid UTF-8) becomes one "_".
std::string jsSafeToken(std::string_view id);

// Derived names of one widget instance.
std::string InputID(const views::UploadConfig& c);  // "upl-" + ID
std::string FileSig(const views::UploadConfig& c);  // "_upl_" + token + "_file"
std::string DragSig(const views::UploadConfig& c);  // "_upl_" + token + "_drag"
std::string RefSig(const views::UploadConfig& c);   // "_upl_" + token + "_input"
// The card container of a gate-free rail: "upl-" + id + "-rail".
std::string railCardsID(std::string_view instanceID);
// The gate-free rail's five signals with their initial values.
std::string railSignalsJSON(const views::UploadConfig& c);

// The widget: Variant "rail" gives a rail (gated by Gated), every other
// value the single-file field with the class "uploader--" + Variant. The
// single-file field runs OnPick, an expression (no statements: it is
// guarded as "files.length > 0 && (OnPick)"), only while the input holds a
// file.
void Uploader(web::Html& h, const views::UploadConfig& c);

// One tile of an upload rail.
struct UploadCardData {
  std::string InstanceID;
  int Slot = 0;
  std::string Name;
  std::string Phase;
  std::string PhaseExpr;
  int Pct = 0;
  std::string ThumbURI;
  std::string ThumbAspect;
  bool Err = false;
  bool PDF = false;
  bool Edited = false;
  std::string EditedLabel;
  bool NoBar = false;
  bool Editable = false;
  std::vector<std::pair<std::string, std::string>> Attrs;
  std::string RingSignal;
  std::string ScanSignal;

  std::string cardID() const;      // "upl-<InstanceID>-card-<Slot>"
  std::string thumbStyle() const;  // "aspect-ratio: <ThumbAspect>" or empty
  std::string barStyle() const;    // "width:<Pct clamped to 0..100>%"
  std::string phaseClass() const;
};

void UploadCard(web::Html& h, const UploadCardData& d);
// A circular progress indicator following the client expression expr (a
// number 0..100, e.g. "($_ausweispct||0)"); spins from 100 on.
void ProgressRingSignal(web::Html& h, std::string_view expr, std::string_view extraClass = {});
// The gate-free rail's card container holding the cards in the given order.
void UploadRailCards(web::Html& h, std::string_view instanceID, const std::vector<UploadCardData>& cards);

// ---- registration-document scan and number lookup

struct AusweisScanConfig {
  std::string ID;
  std::string ExtraClass;

  std::string formID() const { return ID + "-form"; }
  std::string inputID() const { return ID + "-input"; }
  std::string dragSig() const { return "_ausScanDrag_" + jsSafeToken(ID); }
};
struct AusweisLookupConfig {
  std::string ExtraClass;
};

std::string ausweisScanSignalsJSON(const AusweisScanConfig& c);
// The pick script of a scan form's file input: nothing without a file, else
// the scan state on and the form posted to the scan route.
std::string ausweisScanChangeJS(std::string_view formID);
std::string ausweisScanDropJS(const AusweisScanConfig& c);

void AusweisScan(web::Html& h, const i18n::Localizer& loc, const AusweisScanConfig& c);
void AusweisScanOverlay(web::Html& h, const i18n::Localizer& loc);
void AusweisLookupField(web::Html& h, const i18n::Localizer& loc, const AusweisLookupConfig& c);

}  // namespace movantra::ui
