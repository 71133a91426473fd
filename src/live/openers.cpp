// Dialog openers: a button posts to a small route, the route publishes a
// "ui." event for the tab that sent the request and answers 204; the tab's
// stream renders the dialog. The openers look nothing up (three aside): the
// stream's loaders check the tab profile's role before they render a row.
#include "http/router.hpp"
#include "live/live.hpp"
#include "log/log.hpp"
#include "model/catalog.hpp"
#include "web/signals.hpp"

namespace movantra::live {

void Handlers::publishUI(const http::Request& req, model::Event ev) const {
  std::string tabID;
  if (auto sig = web::ReadSignals(req)) (void)sig->read({{"tabId", &tabID}});
  ev.SourceTabID = tabID;
  if (deps_.bus) deps_.bus->Publish(ev);
}

namespace {

void noContent(http::ResponseWriter& w) { w.writeHeader(204); }

// Which field of the event the path parameter "id" fills.
enum class IdField { None, Car, Entry, Charge, Interval, Document };

struct Opener {
  std::string_view route;
  std::string_view kind;
  IdField id;
  // A query parameter copied into a field: {"focus", &Event::Item}.
  std::string_view query = {};
  std::string model::Event::* queryField = nullptr;
};

void setID(model::Event& ev, IdField f, std::string id) {
  switch (f) {
    case IdField::Car: ev.CarID = std::move(id); break;
    case IdField::Entry: ev.EntryID = std::move(id); break;
    case IdField::Charge: ev.ChargeID = std::move(id); break;
    case IdField::Interval: ev.IntervalID = std::move(id); break;
    case IdField::Document: ev.DocumentID = std::move(id); break;
    case IdField::None: break;
  }
}

constexpr Opener kOpeners[] = {
    {"/cars/new", "ui.car.new", IdField::None},
    {"/cars/{id}/edit", "ui.car.edit", IdField::Car},
    {"/cars/{id}/edit/costs", "ui.car.edit.costs", IdField::Car},
    {"/cars/{id}/share", "ui.share.show", IdField::Car},
    {"/cars/{id}/plate-group/show", "ui.plategroup.show", IdField::Car},
    {"/cars/{id}/story", "ui.story.show", IdField::Car, "focus", &model::Event::Item},
    {"/cars/{id}/entries/new", "ui.entry.new", IdField::Car},
    {"/cars/{id}/energy/new", "ui.energy.new", IdField::Car},
    {"/cars/{id}/energy/year/open", "ui.energy.year.open", IdField::Car, "year", &model::Event::Item},
    {"/cars/{id}/energy/year/close", "ui.energy.year.close", IdField::Car, "year", &model::Event::Item},
    {"/entries/{id}", "ui.entry.view", IdField::Entry},
    {"/entries/{id}/edit", "ui.entry.edit", IdField::Entry},
    {"/entries/{id}/detail", "ui.entry.detail", IdField::Entry},
    {"/cars/{id}/charges/new", "ui.charge.new", IdField::Car},
    {"/charges/{id}/edit", "ui.charge.edit", IdField::Charge},
    {"/charges/{id}/confirm/new", "ui.charge.confirm", IdField::Charge},
    {"/cars/{id}/import", "ui.import.show", IdField::Car},
    {"/cars/{id}/entries/import/tankbuch/modal", "ui.tankbuch.show", IdField::Car},
    {"/cars/{id}/intervals/new", "ui.interval.new", IdField::Car},
    {"/intervals/{id}/edit", "ui.interval.edit", IdField::Interval},
    {"/cars/{id}/mfk/done/new", "ui.mfk.done", IdField::Car},
    {"/cars/{id}/abgas/done/new", "ui.abgas.done", IdField::Car},
    {"/cars/{id}/odometer/new", "ui.odometer.new", IdField::Car},
    {"/cars/{id}/swap/new", "ui.swap.new", IdField::Car},
    {"/cars/{id}/battery/new", "ui.battery.new", IdField::Car},
    {"/cars/{id}/valuations/new", "ui.valuation.new", IdField::Car},
    {"/cars/{id}/impairments/new", "ui.impairment.new", IdField::Car, "entry", &model::Event::EntryID},
    {"/documents/show", "ui.document.upload", IdField::None, "car", &model::Event::CarID},
    {"/tco-wizard", "ui.wizard.show", IdField::None},
    {"/update-check/show", "ui.update.show", IdField::None},
};

}  // namespace

void Handlers::RegisterOpeners(http::Router& api) {
  std::weak_ptr<const Handlers> weak = shared_from_this();
  auto with = [weak](auto fn) {
    return [weak, fn](http::Request& req, http::ResponseWriter& w) {
      auto self = weak.lock();
      if (!self) return http::plainText(w, 503, "Service Unavailable");
      fn(*self, req, w);
    };
  };

  for (const Opener& o : kOpeners) {
    api.post(o.route, with([o](const Handlers& h, http::Request& req, http::ResponseWriter& w) {
      model::Event ev;
      ev.Type = std::string(o.kind);
      setID(ev, o.id, req.param("id"));
      if (o.queryField) ev.*o.queryField = web::queryParam(req.rawQuery, o.query);
      h.publishUI(req, std::move(ev));
      noContent(w);
    }));
  }

  api.post("/cars/{id}/service/{item}/done/new", with([](const Handlers& h, http::Request& req,
                                                         http::ResponseWriter& w) {
    std::string item = req.param("item");
    bool known = h.deps_.serviceItem ? h.deps_.serviceItem(item) : model::CatalogLookup(item) != nullptr;
    if (!known) return http::plainText(w, 400, "unknown service item");
    model::Event ev;
    ev.Type = "ui.service.done";
    ev.CarID = req.param("id");
    ev.Item = std::move(item);
    h.publishUI(req, std::move(ev));
    noContent(w);
  }));

  api.post("/documents/{id}/show", with([](const Handlers& h, http::Request& req, http::ResponseWriter& w) {
    model::Event ev;
    ev.Type = "ui.document.view";
    ev.DocumentID = req.param("id");
    ev.CarID = web::queryParam(req.rawQuery, "car");
    ev.DocFilter = web::queryParam(req.rawQuery, "kind");
    h.publishUI(req, std::move(ev));
    noContent(w);
  }));

  api.post("/cars/{id}/ausweis/show", with([](const Handlers& h, http::Request& req, http::ResponseWriter& w) {
    std::string carID = req.param("id");
    if (h.deps_.ausweisDocument) {
      auto doc = h.deps_.ausweisDocument(carID);
      if (!doc) {
        log::Error("failed to resolve car ausweis for viewer", {{"error", doc.error()}, {"carID", carID}});
        return http::plainText(w, 500, "resolve ausweis");
      }
      if (*doc) {
        model::Event ev;
        ev.Type = "ui.document.view";
        ev.DocumentID = **doc;
        ev.CarID = carID;
        ev.DocFilter = "all";
        h.publishUI(req, std::move(ev));
      }
    }
    noContent(w);
  }));

  auto entryDoc = with([](const Handlers& h, http::Request& req, http::ResponseWriter& w) {
    if (h.deps_.entryDocument) {
      if (auto found = h.deps_.entryDocument(req.param("id"))) {
        model::Event ev;
        ev.Type = "ui.document.view";
        ev.DocumentID = found->first;
        ev.CarID = found->second;
        ev.DocFilter = "all";
        h.publishUI(req, std::move(ev));
      }
    }
    noContent(w);
  });
  api.post("/entries/{id}/invoice/show", entryDoc);
  api.post("/service-records/{id}/scan/show", entryDoc);
}

}  // namespace movantra::live
