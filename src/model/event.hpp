#pragma once
// The one message type of the in-process event bus.
#include <cstdint>
#include <string>

namespace movantra::model {

struct Event {
  std::string Type;
  std::string CarID;
  std::string EntryID;
  std::string ChargeID;
  std::string IntervalID;
  std::string ReadingID;
  std::string ImpairmentID;
  std::string ValuationID;
  std::string TripID;
  std::string BatchID;
  std::string DocumentID;
  std::string DocFilter;
  std::string Item;
  std::string Message;
  std::string Reason;
  std::string Name;
  int64_t Slot = 0;
  int64_t Pct = 0;
  std::string SourceTabID;
  bool Broadcast = false;

  // "ui." events go to browser tabs only.
  bool IsUIEvent() const { return Type.size() > 2 && Type.starts_with("ui."); }
  // "internal." events go to listeners inside the process only.
  bool IsInternalEvent() const { return Type.size() > 8 && Type.starts_with("internal."); }
  bool IsTick() const { return Type == "tick"; }
};

}  // namespace movantra::model
