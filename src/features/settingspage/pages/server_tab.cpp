// The server tab: the mail server, the public address, the replication with
// its health panel and the update check, all self-saving; outside demo mode
// the manual backup card, the restore-from-storage card and the factory
// reset, whose buttons run the expressions below.
#include <algorithm>
#include <ctime>

#include <fmt/format.h>

#include "email/message.hpp"
#include "features/settingspage/pages/pages.hpp"
#include "i18n/format.hpp"
#include "settings/keys.hpp"
#include "ui/upload.hpp"
#include "web/ds.hpp"
#include "web/escape.hpp"
#include "web/widgets.hpp"

namespace movantra::features::settingspage {
namespace {

namespace ds = web::ds;

// A fixed eight bullets, so the placeholder doesn't reveal how long the stored secret is.
constexpr std::string_view kSecretBullets = "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022";

// Returns "" for a key that isn't stored. Comparisons such as == "true" and empty() below
// therefore treat a missing setting as off or unset without a separate check.
std::string storedValue(const Settings& values, std::string_view key) {
  auto it = values.find(std::string(key));
  return it == values.end() ? std::string() : it->second;
}

// "(r => r.text().then(t => <done>))": the answer text t with its level lv.
std::string answerNotice(std::string_view before) {
  // before is pasted in front of the notify call inside a comma expression, so it must be empty or
  // end in ", ". For instance "b.classList.remove('is-loading'), " runs first and the notice
  // follows. r.ok is true for status 200 to 299; any other answer shows its text as an error.
  return fmt::format("r => r.text().then(t => ({}window.__notify(t.trim(), r.ok ? 'success' : 'error')))", before);
}

// The upload of a picked database file to target: name check, confirmation,
// the busy and percentage signals, the notice of the answer.
std::string uploadOnPick(const i18n::Localizer& loc, std::string_view target, std::string_view confirmKey,
                         std::string_view busy, std::string_view pct, std::string_view failKey) {
  // Emptying the input lets the user pick the same file again, since a browser fires no change
  // event when the selection stays the same. This piece and the next end in a comma because they
  // are put in front of a further expression.
  const std::string clear = "i.value = '', ";
  // The first $ is literal and marks a signal, the braces take its name: "_restoring" gives
  // "$_restoring = false, ".
  const std::string idle = fmt::format("${} = false, ", busy);
  // i is the input and f its first file. A name not ending in lowercase .db is refused before any
  // question is asked, and a declined confirmation just empties the input. Otherwise busy goes on,
  // the percentage starts at 0 and the file is posted as "backup". An answer of any status runs
  // through answerNotice, while catch handles a request that failed altogether; both clear the
  // input and busy, or the progress view would stay up. target has to end in "?tab=", as the tab
  // ID is appended to it.
  return fmt::format(
      "(i => (f => !f.name.endsWith('.db') ? (i.value = '', window.__notify({0}, 'error')) : "
      "window.__confirm({1}, false).then(ok => !ok ? (i.value = '') : (${2} = true, ${3} = 0, "
      "(d => (d.append('backup', f), fetch({4} + encodeURIComponent($tabId), {{method: 'POST', body: d}})))"
      "(new FormData()).then({5}).catch(() => ({6}{7}window.__notify({8}, 'error'))))))(i.files[0]))(ctx.el)",
      web::jsString(loc.T("header.restore_file_error")), web::jsString(loc.T(confirmKey)), busy, pct,
      web::jsString(target), answerNotice(clear + idle), clear, idle, web::jsString(loc.T(failKey)));
}

// The call sites fill this by position, so reordering the members would silently swap texts of the
// same type. The views own nothing: the strings behind them have to live until serverField
// returns. An empty placeholder or hintKey means that part is left out.
struct FieldSpec {
  std::string_view id, key, type, placeholder, labelKey, hintKey;
  web::Attrs extra;
};

// Writes one self-saving field. f.id joins label and input, f.key names the setting that is saved,
// and the label and hint arrive as translation keys and are looked up here.
void serverField(web::Html& h, const i18n::Localizer& loc, const FieldSpec& f) {
  h.el("div", {{"class", "form-field"}}, [&] {
    h.el("label", {{"class", "form-label"}, {"for", f.id}}, loc.T(f.labelKey));
    // f.extra is merged in among the other attributes and carries what differs between fields,
    // such as the port's bounds. The placeholder attribute is left out altogether when its text is
    // empty.
    h.voidEl("input", {{"type", f.type},
                       {"id", f.id},
                       {"class", "form-input"},
                       f.extra,
                       web::when(!f.placeholder.empty(), web::Attr{"placeholder", std::string(f.placeholder)}),
                       fieldSaveAttrs(f.key)});
    if (!f.hintKey.empty()) h.el("p", {{"class", "form-hint"}}, loc.T(f.hintKey));
  });
}

// Sets the fields written by body side by side in one grid. The settings form and the restore form
// both use it.
template <class F>
void fieldRow(web::Html& h, F&& body) {
  h.el("div", {{"class", "form-grid"}}, body);
}

// Bullets when a secret is stored, otherwise "", which makes serverField drop the placeholder. The
// secret itself isn't returned, only the fact that there is one.
std::string secretPlaceholder(const Settings& values, std::string_view key) {
  return storedValue(values, key).empty() ? std::string() : std::string(kSecretBullets);
}

// Both texts arrive ready to show; numbers are formatted and labels translated by the caller.
void stat(web::Html& h, const std::string& value, const std::string& label) {
  h.el("div", {{"class", "stat"}}, [&] {
    h.el("div", {{"class", "stat__value"}}, value);
    h.el("div", {{"class", "stat__label"}}, label);
  });
}

// The counterpart of serverField for a form that is sent as a whole. It has a name and a value but
// no fieldSaveAttrs, so typing here changes no stored setting. The name is essential: FormData
// leaves out controls without one, and restoreFromS3Expr collects the fields that way.
void restoreField(web::Html& h, const i18n::Localizer& loc, std::string_view id, std::string_view name,
                  std::string_view type, const std::string& value, std::string_view placeholder,
                  std::string_view labelKey) {
  h.el("div", {{"class", "form-field"}}, [&] {
    h.el("label", {{"class", "form-label"}, {"for", id}}, loc.T(labelKey));
    h.voidEl("input", {{"type", type},
                       {"id", id},
                       {"name", name},
                       {"class", "form-input"},
                       {"autocomplete", "off"},
                       web::when(!value.empty(), web::Attr{"value", value}),
                       web::when(!placeholder.empty(), web::Attr{"placeholder", std::string(placeholder)})});
  });
}

// Shown in the time zone of the server, not of the browser. localtime_r fills the local tm instead
// of a buffer shared between threads. With a four-digit year the text takes 16 characters and the
// terminator, 17 of the 32 bytes.
std::string generationTime(std::chrono::system_clock::time_point t) {
  std::time_t s = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&s, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
  return buf;
}

// The first matching flag wins, so the order counts: a row that is both Own and SameInstallation
// gets the "own" text. Only a row with none of the three flags shows the installation ID, since
// that is the case where the user needs it to tell histories apart.
std::string generationLabel(const i18n::Localizer& loc, const GenerationRow& g) {
  const std::string at = generationTime(g.Latest);
  if (g.Own) return loc.Tf("settings.restore_s3.generation.own", {{"Time", at}});
  if (g.Legacy) return loc.Tf("settings.restore_s3.generation.legacy", {{"Time", at}});
  if (g.SameInstallation) return loc.Tf("settings.restore_s3.generation.earlier", {{"Time", at}});
  return loc.Tf("settings.restore_s3.generation.other", {{"ID", g.Installation}, {"Time", at}});
}

// The bucket holds the history of another installation: this one writes its
// own beside it, and the restore card below can bring the other one back.
void otherGenerationsNotice(web::Html& h, const i18n::Localizer& loc, const std::vector<GenerationRow>& gens) {
  // Points into gens, so it is valid only as long as the vector is unchanged, which holds for this
  // call. The search stops at the first match and therefore relies on the order of the list.
  // Legacy isn't looked at: such a row counts as another installation's unless Own or
  // SameInstallation is set.
  const GenerationRow* other = nullptr;
  for (const auto& g : gens)
    if (!g.Own && !g.SameInstallation) {
      other = &g;  // newest first
      break;
    }
  // Without a foreign history nothing is written, not even an empty box.
  if (!other) return;
  h.el("div", {{"class", "callout callout--warn"}, {"id", "backup-other-generation"}}, [&] {
    h.el("p", {}, loc.Tf("settings.backup.generations.other", {{"Time", generationTime(other->Latest)}}));
    // The target is the id of the panel written by restoreFromS3Card; the two have to stay the
    // same for the jump to work.
    h.el("a", {{"class", "btn btn--secondary btn--quick"}, {"href", "#restore-s3"}},
         loc.T("settings.backup.generations.restore"));
  });
}

}  // namespace

// b is the clicked button. It gets its loading look before the request and loses it on both ways
// out: in the text passed to answerNotice and in catch. Doubled braces in the format string come
// out as single ones in the JavaScript.
std::string checkIntegrityExpr(const i18n::Localizer& loc) {
  return fmt::format(
      "(b => (b.classList.add('is-loading'), fetch('/api/backup/integrity-check', {{method: 'POST'}})"
      ".then({0}).catch(() => (b.classList.remove('is-loading'), window.__notify({1}, 'error')))))(ctx.el)",
      answerNotice("b.classList.remove('is-loading'), "), web::jsString(loc.T("backup.integrity.failed")));
}

// The two signal names have to match those declared around the uploader in manualBackupCard,
// because that block switches between picker and progress ring on them.
std::string restoreOnPickExpr(const i18n::Localizer& loc) {
  return uploadOnPick(loc, "/api/restore?tab=", "header.restore_confirm", "_restoring", "_restorepct",
                      "restore.upload_failed");
}

// Takes the same steps as a restore but has its own endpoint, question and signals, so a running
// import doesn't show up as a running restore. The element that uses it needs $_importing and
// $_importpct.
std::string importOnPickExpr(const i18n::Localizer& loc) {
  return uploadOnPick(loc, "/api/import?tab=", "settings.import.confirm", "_importing", "_importpct",
                      "import.upload_failed");
}

// The then and catch after the request hang on fetch inside the callback, not on the confirmation.
// A declined question thus ends with false and sends nothing; on the outer chain, that false would
// reach answerNotice as if it were a response.
std::string restartExpr(const i18n::Localizer& loc) {
  return fmt::format(
      "window.__confirm({0}, false).then(ok => ok && fetch('/api/restart', {{method: 'POST'}})"
      ".then({1}).catch(() => window.__notify({2}, 'error')))",
      web::jsString(loc.T("settings.restart.confirm")), answerNotice(""), web::jsString(loc.T("restart.failed")));
}

// Cancelling the prompt gives null and ends quietly, while an empty or wrong word brings an error.
// Both sides are compared in upper case and the input is trimmed, so " reset " passes for the word
// "Reset". Success loads the start page without a notice. A failed answer shows the server's text,
// or the general message when that text is blank, and a failed request shows the general message
// too.
std::string factoryResetExpr(const i18n::Localizer& loc) {
  // The typed word is the locale's; the server always gets "RESET".
  return fmt::format(
      "window.__prompt({0}).then(a => a === null ? undefined : (!a.trim() || a.trim().toUpperCase() !== "
      "{1}.toUpperCase()) ? window.__notify({2}, 'error') : (d => (d.append('confirm', 'RESET'), "
      "fetch('/api/factory-reset', {{method: 'POST', body: d}})))(new FormData()).then(r => r.ok ? "
      "(window.location.href = '/') : r.text().then(t => window.__notify(t.trim() || {3}, 'error')))"
      ".catch(() => window.__notify({3}, 'error')))",
      web::jsString(loc.T("settings.factory_reset.prompt")), web::jsString(loc.T("settings.factory_reset.word")),
      web::jsString(loc.T("settings.factory_reset.mismatch")), web::jsString(loc.T("factory_reset.failed")));
}

// Reads the form restore-s3-form at the moment of confirmation, so it sends what is in the fields
// then. Controls absent from FormData are simply not sent: an unticked checkbox, or the generation
// when there is no list. As in restartExpr, the answer handling hangs on the fetch, so declining
// does nothing.
std::string restoreFromS3Expr(const i18n::Localizer& loc) {
  return fmt::format(
      "window.__confirm({0}, false).then(ok => ok && fetch('/api/backup/restore-from-s3', {{method: 'POST', "
      "body: new FormData(document.getElementById('restore-s3-form'))}}).then({1})"
      ".catch(() => window.__notify({2}, 'error')))",
      web::jsString(loc.T("settings.restore_s3.confirm")), answerNotice(""), web::jsString(loc.T("restore.s3.failed")));
}

// Combines the download, the integrity check, the restart and the restore from a picked file.
// Everything shown comes ready in v; the buttons only carry the expressions built above.
void manualBackupCard(web::Html& h, const i18n::Localizer& loc, const ManualBackupView& v) {
  h.el("div", {{"class", "panel"}, {"id", "manual-backup"}}, [&] {
    panelHead(h, loc.T("settings.backup.title"), loc.T("settings.backup.hint"));
    if (v.Nudge)
      h.el("div", {{"class", "callout callout--row callout--warn"}}, [&] {
        web::Icon(h, "triangle-alert");
        // A negative NudgeDays stands for "no backup so far": -1 picks the "never" text, while 0
        // and above picks the "stale" text with the number of days.
        h.el("span", {},
             v.NudgeDays >= 0 ? loc.Tf("settings.backup.nudge.stale", {{"Days", v.NudgeDays}}, v.NudgeDays)
                              : loc.T("settings.backup.nudge.never"));
      });
    h.el("div", {{"class", "stat-grid backup-stats"}}, [&] {
      // The flag decides, not the text, so LastDownloadAt needs no meaning of its own when nothing
      // was downloaded.
      stat(h, v.HasLastDownload ? v.LastDownloadAt : loc.T("settings.backup.stat.never"),
           loc.T("settings.backup.stat.last"));
      stat(h, v.DBSize, loc.T("settings.backup.stat.size"));
      // The counts go through the formatter of the page's locale, which sets the digit grouping.
      // DBSize above is already finished text.
      stat(h, i18n::Formatter(loc.locale()).Int(int64_t(v.Cars)), loc.T("settings.backup.stat.cars"));
      stat(h, i18n::Formatter(loc.locale()).Int(int64_t(v.Entries)), loc.T("settings.backup.stat.entries"));
    });
    h.el("div", {{"class", "form-actions"}}, [&] {
      // A plain link with the download flag: the browser saves the answer as a file and the page
      // stays where it is.
      h.el("a", {{"href", "/api/backup"}, web::flag("download"), {"class", "btn btn--soft"}}, [&] {
        web::Icon(h, "download");
        h.el("span", {}, loc.T("header.download_backup"));
      });
      h.el("button",
           {{"type", "button"}, {"class", "btn btn--ghost btn--quick"}, {ds::kOnClick, checkIntegrityExpr(loc)}}, [&] {
             web::Icon(h, "shield");
             h.el("span", {}, loc.T("settings.backup.integrity.button"));
           });
      h.el("button", {{"type", "button"}, {"class", "btn btn--secondary"}, {ds::kOnClick, restartExpr(loc)}}, [&] {
        web::Icon(h, "refresh-cw");
        h.el("span", {}, loc.T("settings.restart.button"));
      });
    });
    // Without an earlier check there is no line at all. With one, the time is shown for success
    // and failure alike, so an old result can be recognised as old.
    if (v.HasIntegrity)
      h.el("p", {{"class", "form-hint form-hint--row"}}, [&] {
        if (v.IntegrityOK) {
          web::Icon(h, "check");
          h.el("span", {}, loc.Tf("settings.backup.integrity.ok_at", {{"Time", v.IntegrityAt}}));
        } else {
          web::Icon(h, "triangle-alert");
          h.el("span", {{"style", "color:var(--critical);"}},
               loc.Tf("settings.backup.integrity.failed_at", {{"Time", v.IntegrityAt}}));
        }
      });
    // Declares the signals that restoreOnPickExpr sets, around both the picker and the progress
    // view. They start as idle, so the picker is visible first. The two blocks below have opposite
    // conditions, so one replaces the other.
    h.el("div", {{"class", "backup-restore-drop"}, {ds::kSignals, "{_restoring: false, _restorepct: 0}"}}, [&] {
      h.el("div", {{ds::kShow, "!$_restoring"}}, [&] {
        // Accept only filters the file dialog, which users can override; the expression in OnPick
        // checks the name again. OnPick also builds its own form data, with the same field name
        // "backup". The designated initializers have to follow the order in which the struct
        // declares its members.
        ui::Uploader(h, {.ID = "restore",
                         .Variant = "panel",
                         .Name = "backup",
                         .Accept = ".db",
                         .Hint = loc.T("header.restore_backup"),
                         .Types = ".db",
                         .Icon = "upload",
                         .OnPick = restoreOnPickExpr(loc)});
      });
      h.el("div", {{"class", "restore-progress"}, {ds::kShow, "$_restoring"}}, [&] {
        // The || 0 gives the ring a number even while the signal has no value.
        ui::ProgressRingSignal(h, "($_restorepct||0)", "progress-ring--sm");
        h.el("span", {}, loc.T("empty.uploading_title"));
      });
    });
  });
}

// The fields start with the stored replication settings but belong to a form of their own. They
// can be changed for a single restore, say to read from a different bucket, without altering where
// this installation replicates to.
void restoreFromS3Card(web::Html& h, const i18n::Localizer& loc, const Settings& values,
                       const std::vector<GenerationRow>& generations) {
  h.el("div", {{"class", "panel"}, {"id", "restore-s3"}}, [&] {
    panelHead(h, loc.T("settings.restore_s3.title"), loc.T("settings.restore_s3.hint"));
    // Pressing Enter in a text field would otherwise submit the form natively, leave the page and
    // bypass the confirmation.
    h.el("form", {{"id", "restore-s3-form"}, {"data-on-submit", "evt.preventDefault()"}}, [&] {
      // With an empty list the field is left out, and the request then has no "generation" entry.
      if (!generations.empty())
        h.el("div", {{"class", "form-field"}}, [&] {
          h.el("label", {{"class", "form-label"}, {"for", "rs3-generation"}},
               loc.T("settings.restore_s3.generation.label"));
          // Looks through the whole list first, because the choice of the preselected row depends
          // on whether an own generation exists anywhere in it.
          bool own = false;
          for (const auto& g : generations) own = own || g.Own;
          h.el("select", {{"id", "rs3-generation"}, {"name", "generation"}, {"class", "form-input"}}, [&] {
            for (std::size_t i = 0; i < generations.size(); ++i) {
              const auto& g = generations[i];
              // Preselects this installation's own history, or else the first row. With three rows
              // and the own one at index 1, index 1 is selected; with no own row it is index 0.
              const bool chosen = own ? g.Own : i == 0;
              h.el("option", {{"value", g.Name}, web::when(chosen, web::flag("selected"))}, generationLabel(loc, g));
            }
          });
        });
      restoreField(h, loc, "rs3-bucket", "bucket", "text", storedValue(values, "backup_bucket"), "my-movantra-backups",
                   "settings.field.backup_bucket.label");
      fieldRow(h, [&] {
        restoreField(h, loc, "rs3-endpoint", "endpoint", "text", storedValue(values, "backup_endpoint"),
                     "s3.eu-central-1.amazonaws.com", "settings.field.backup_endpoint.label");
        restoreField(h, loc, "rs3-region", "region", "text", storedValue(values, "backup_region"), "us-east-1",
                     "settings.field.backup_region.label");
      });
      fieldRow(h, [&] {
        // The key ID is prefilled like the bucket, unlike the secret next to it, whose value is
        // passed as empty.
        restoreField(h, loc, "rs3-key", "access_key_id", "text", storedValue(values, "backup_access_key_id"), "",
                     "settings.field.backup_access_key.label");
        // The secret is typed for every restore: it never comes back to a page.
        restoreField(h, loc, "rs3-secret", "secret_access_key", "password", "", "",
                     "settings.field.backup_secret_key.label");
      });
      h.el("label", {{"class", "setting-row__inline"}}, [&] {
        // A ticked box sends force_path_style=true and an unticked one sends nothing, so absence
        // means off. It starts ticked only when the stored setting is exactly "true".
        h.voidEl("input", {{"type", "checkbox"},
                           {"name", "force_path_style"},
                           {"value", "true"},
                           web::when(storedValue(values, "backup_force_path_style") == "true", web::flag("checked"))});
        h.el("span", {}, loc.T("settings.field.backup_force_path_style.label"));
      });
    });
    h.el("div", {{"class", "form-actions"}}, [&] {
      // The button stands outside the form, so it can't submit it; the expression finds the form
      // by its id instead.
      h.el("button", {{"type", "button"}, {"class", "btn btn--secondary"}, {ds::kOnClick, restoreFromS3Expr(loc)}},
           [&] {
             web::Icon(h, "download");
             h.el("span", {}, loc.T("settings.restore_s3.button"));
           });
    });
  });
}

// The heading is written by hand instead of with panelHead, because the title takes the critical
// colour and the description has a second paragraph with a link in it.
void factoryResetCard(web::Html& h, const i18n::Localizer& loc) {
  h.el("div", {{"class", "panel panel--danger"}, {"id", "factory-reset"}}, [&] {
    h.el("div", {{"class", "settings-panel__head"}}, [&] {
      h.el("h2", {{"class", "settings-panel__title"}, {"style", "color:var(--critical);"}},
           loc.T("settings.factory_reset.title"));
      h.el("p", {{"class", "settings-panel__desc"}}, loc.T("settings.factory_reset.hint"));
      h.el("p", {{"class", "settings-panel__desc"}}, [&] {
        h.text(loc.T("settings.factory_reset.replica_note"));
        h.text(" ");
        // Names the tab as well as the anchor, so it also works from a page where the server tab
        // isn't open. The anchor is the id of the replication panel in serverPanel.
        h.el("a", {{"href", "/settings?tab=server#backup-replication"}}, loc.T("settings.factory_reset.replica_link"));
      });
    });
    h.el("div", {{"class", "form-actions"}}, [&] {
      h.el("button", {{"type", "button"}, {"class", "btn btn--danger"}, {ds::kOnClick, factoryResetExpr(loc)}}, [&] {
        web::Icon(h, "triangle-alert");
        h.el("span", {}, loc.T("settings.factory_reset.button"));
      });
    });
  });
}

void mailLogPanel(web::Html& h, const i18n::Localizer& loc, const std::vector<MailLogRow>& rows) {
  h.el("div", {{"class", "panel"}, {"id", "mail-log"}}, [&] {
    panelHead(h, loc.T("settings.mail.log.title"), loc.T("settings.mail.log.hint"));
    // The return leaves only the lambda: the panel with its heading is still closed properly, and
    // just the table is skipped.
    if (rows.empty()) {
      h.el("p", {{"class", "form-hint"}}, loc.T("settings.mail.log.empty"));
      return;
    }
    h.el("div", {{"class", "table-scroll"}}, [&] {
      h.el("table", {{"class", "entry-table"}}, [&] {
        h.el("thead", {}, [&] {
          h.el("tr", {}, [&] {
            // The order of these keys is the order of the columns and has to match the cells
            // written for each row below. The "kind" column is filled with the subject.
            for (auto key : {"settings.mail.log.time", "settings.mail.log.recipient", "settings.mail.log.kind",
                             "settings.mail.log.status", "settings.mail.log.error"})
              h.el("th", {}, loc.T(key));
          });
        });
        h.el("tbody", {}, [&] {
          for (const auto& r : rows)
            h.el("tr", {}, [&] {
              h.el("td", {}, r.At);
              h.el("td", {}, r.Recipient);
              h.el("td", {}, r.Subject);
              // The statuses that have a translation. "sent" becomes the key
              // settings.mail.status.sent; a status outside this list is shown as it is stored,
              // instead of being looked up under a key that may not exist. A new status needs an
              // entry here and a translated text.
              static constexpr std::string_view kKnown[] = {"sent", "failed", "suppressed_daily",
                                                            "suppressed_recipient", "suppressed_queue_full"};
              const bool known = std::find(std::begin(kKnown), std::end(kKnown), r.Status) != std::end(kKnown);
              h.el("td", {}, known ? loc.T("settings.mail.status." + r.Status) : r.Status);
              h.el("td", {}, r.Error);
            });
        });
      });
    });
  });
}

// Demo mode leaves out three cards: manual backup, restore from storage and factory reset. The
// settings, the mail log and the update check are shown in both modes.
void serverPanel(web::Html& h, const i18n::Localizer& loc, const Settings& values, bool demoMode,
                 const BackupReplView& repl, const ManualBackupView& backup, const std::vector<MailLogRow>& mailLog) {
  if (!demoMode) manualBackupCard(h, loc, backup);
  // This form holds just the mail and replication panels. The backup and restore cards are written
  // outside it, since HTML doesn't allow a form inside a form and the restore card has its own.
  h.el("form", {{"id", "settings-form-server"}, {ds::kSignals, settingsSignals(values)}}, [&] {
    h.el("div", {{"class", "panel"}}, [&] {
      panelHead(h, loc.T("settings.notifications.smtp_title"), loc.T("settings.notifications.hint"));
      fieldRow(h, [&] {
        serverField(h, loc,
                    {"s-smtp-host",
                     "smtp_host",
                     "text",
                     "smtp.example.ch",
                     "settings.field.smtp_host.label",
                     "",
                     {{"autocomplete", "off"}}});
        // 1 to 65535 are the usable TCP ports. 587, the usual port for mail submission, is a
        // placeholder and isn't saved unless typed.
        serverField(h, loc,
                    {"s-smtp-port",
                     "smtp_port",
                     "number",
                     "587",
                     "settings.field.smtp_port.label",
                     "",
                     {{"min", "1"}, {"max", "65535"}, {"step", "1"}}});
      });
      fieldRow(h, [&] {
        serverField(h, loc,
                    {"s-smtp-username",
                     "smtp_username",
                     "text",
                     "",
                     "settings.field.smtp_username.label",
                     "",
                     {{"autocomplete", "off"}}});
        // FieldSpec only keeps a view of the placeholder, so the text is held in a local that
        // outlives the call.
        const std::string bullets = secretPlaceholder(values, "smtp_password");
        serverField(h, loc,
                    {"s-smtp-password",
                     "smtp_password",
                     "password",
                     bullets,
                     "settings.field.smtp_password.label",
                     "",
                     {{"autocomplete", "off"}}});
      });
      serverField(h, loc,
                  {"s-smtp-from",
                   "smtp_from",
                   "text",
                   "Movantra <noreply@example.ch>",
                   "settings.field.smtp_from.label",
                   "settings.field.smtp_from.hint",
                   {}});
      // Warns only once a mail host is stored; without one no mail is set up and a missing sender
      // is no problem yet. Both values are the stored ones at render time, so text just typed into
      // the fields doesn't count here.
      if (!storedValue(values, "smtp_host").empty() && !email::UsableSender(storedValue(values, "smtp_from")))
        h.el("div", {{"class", "callout callout--row callout--warn"}, {"id", "smtp-sender-missing"}}, [&] {
          web::Icon(h, "triangle-alert");
          h.el("span", {}, loc.T("settings.mail.sender_missing"));
        });
      serverField(h, loc,
                  {"s-public-url",
                   "public_url",
                   "text",
                   "https://movantra.example.ch",
                   "settings.field.public_url.label",
                   "settings.field.public_url.hint",
                   {}});
    });
    // The id is the target of the link in the factory reset card.
    h.el("div", {{"class", "panel"}, {"id", "backup-replication"}}, [&] {
      panelHead(h, loc.T("settings.server.backup_title"), loc.T("settings.server.backup_hint"));
      BackupHealthPanel(h, repl);
      // repl.Generations feeds this notice and, further down, the list in the restore card, so
      // both speak of the same histories.
      otherGenerationsNotice(h, loc, repl.Generations);
      // Bucket, endpoint, region and key are the same settings that prefill the restore card. Here
      // a change is saved; there it counts for one restore.
      serverField(h, loc,
                  {"s-backup-bucket",
                   "backup_bucket",
                   "text",
                   "my-movantra-backups",
                   "settings.field.backup_bucket.label",
                   "",
                   {{"autocomplete", "off"}}});
      fieldRow(h, [&] {
        serverField(h, loc,
                    {"s-backup-endpoint",
                     "backup_endpoint",
                     "text",
                     "s3.eu-central-1.amazonaws.com",
                     "settings.field.backup_endpoint.label",
                     "",
                     {{"autocomplete", "off"}}});
        serverField(h, loc,
                    {"s-backup-region",
                     "backup_region",
                     "text",
                     "us-east-1",
                     "settings.field.backup_region.label",
                     "",
                     {{"autocomplete", "off"}}});
      });
      fieldRow(h, [&] {
        serverField(h, loc,
                    {"s-backup-key",
                     "backup_access_key_id",
                     "text",
                     "",
                     "settings.field.backup_access_key.label",
                     "",
                     {{"autocomplete", "off"}}});
        // As with the mail password, bullets show that a secret is stored while the field itself
        // starts without it in the markup.
        const std::string bullets = secretPlaceholder(values, "backup_secret_access_key");
        serverField(h, loc,
                    {"s-backup-secret",
                     "backup_secret_access_key",
                     "password",
                     bullets,
                     "settings.field.backup_secret_key.label",
                     "",
                     {{"autocomplete", "off"}}});
      });
      // Stored under the key that the restore card compares with "true" to set its own checkbox.
      settingsToggle(h, "s-backup-path-style", loc.T("settings.field.backup_force_path_style.label"),
                     loc.T("settings.field.backup_force_path_style.hint"), "backup_force_path_style");
    });
  });
  mailLogPanel(h, loc, mailLog);
  // Gets the stored values for its prefilled fields, and the generations for its list; an empty
  // list just removes the choice.
  if (!demoMode) restoreFromS3Card(h, loc, values, repl.Generations);
  h.el("div", {{"class", "panel"}}, [&] {
    panelHead(h, loc.T("settings.server.updates_title"), loc.T("settings.server.updates_hint"));
    // The key comes from a shared constant instead of a literal, so this switch and other users of
    // the constant can't drift apart in spelling.
    settingsToggle(h, "s-update-check", loc.T("settings.field.update_check_enabled.label"),
                   loc.T("settings.field.update_check_enabled.hint"), movantra::settings::kUpdateCheckEnabled);
  });
  // Comes last on the tab, after everything that can be undone.
  if (!demoMode) factoryResetCard(h, loc);
}

}  // namespace movantra::features::settingspage
