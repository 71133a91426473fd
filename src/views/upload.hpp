#pragma once
// The settings record of the upload widget, as far as the shared view
// functions fill it. The widget itself reads every field.
#include <string>

namespace movantra::views {

struct UploadConfig {
  std::string ID;        // instance id
  std::string Variant;   // "rail", "panel" or "inline"
  std::string Name;      // form field name
  std::string Accept;    // accepted media types
  std::string Hint;      // drop hint, already localized
  std::string Types;     // line listing the accepted formats; empty for none
  std::string Icon;      // sprite icon; empty means "upload"
  std::string OnPick;    // client statements after a pick (single-file field)
  std::string URL;       // gate-free rail: where each file is posted
  std::string OrderURL;  // gate-free rail: where the new order is posted; empty for none
  bool Gated = false;    // rail: a drop or pick starts the intake flow
  std::string CarID;     // gated rail: the vehicle of the intake
  std::string Kind;      // gated rail: "invoice" or "booklet"
};

}  // namespace movantra::views
