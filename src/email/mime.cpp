/*
 * Builds the complete bytes of one e-mail as a string: header lines first, then a body whose shape
 * depends on whether there is HTML and whether there are inline images. RenderMIME drives the
 * work; sender, recipient, subject, Reply-To and List-Unsubscribe values lose CR and LF on the way
 * in, so none of them can start a header line of its own. GMime parses addresses and does the
 * transfer encodings, and OpenSSL supplies the random part of the Message-ID and the boundaries.
 * The functions that call GMime run initGMime first, so callers have no set-up step.
 */
#include "email/mime.hpp"

#include <gmime/gmime.h>
#include <openssl/rand.h>
#include <time.h>

#include "email/gmime_lazy.hpp"

#include <array>
#include <mutex>

#include <fmt/format.h>

namespace movantra::email {

// The function-local static is built on the first call, once even with several threads, and later
// calls return the same object.
lazylib::Library& gmimeLibrary() {
  static lazylib::Library lib("GMime", {"libgmime-3.0.so.0"});
  return lib;
}

namespace {

// Concurrent first callers wait until g_mime_init has returned, so it can be called cheaply at the
// start of each function that needs GMime.
void initGMime() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

// Puts a CR before every LF without looking at what precedes it, so the input must have bare LF
// line ends: "a\r\n" would become "a\r\r\n".
std::string lfToCRLF(std::string_view s) {
  std::string out;
  out.reserve(s.size() + s.size() / 64 + 2);
  for (char c : s) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// 16 random bytes give 32 hex digits; the two-digit format keeps leading zeros, so byte 10 is "0a"
// and the length is fixed.
Result<std::string> randomHex16() {
  std::array<unsigned char, 16> b{};
  if (RAND_bytes(b.data(), int(b.size())) != 1) return fail("random source failed");
  std::string out;
  out.reserve(32);
  for (unsigned char c : b) out += fmt::format("{:02x}", c);
  return out;
}

// The prefix and the digits make 41 characters, within the 70 that MIME allows a boundary.
Result<std::string> drawBoundary() {
  auto hex = randomHex16();
  if (!hex) return wrapErr(hex.error(), "generate mime boundary");
  return "movantra-" + *hex;
}

// The text part comes first because mail clients prefer the last alternative they can show. Each
// delimiter must start a line, which holds because writeQP ends its output with CR LF.
void writeAlternative(std::string& out, const std::string& boundary, const Message& m) {
  out += "--" + boundary + "\r\n";
  out += "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n";
  out += writeQP(m.Text);
  out += "--" + boundary + "\r\n";
  out += "Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n";
  out += writeQP(m.HTML);
  out += "--" + boundary + "--\r\n";
}

// Characters of an encoded word that stand for themselves.
bool qLiteral(unsigned char c) { return c > ' ' && c <= '~' && c != '=' && c != '?' && c != '_'; }

}  // namespace

std::string prefixSubject(std::string_view label, std::string_view subject) {
  std::string lower;
  // The lower-case copy serves only the comparison; the label is printed as given, so "Staging"
  // and "Hi" make "[Staging] Hi", while "PROD" leaves the subject alone.
  for (char c : label) lower += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
  if (lower.empty() || lower == "prod" || lower == "production") return std::string(subject);
  return fmt::format("[{}] {}", label, subject);
}

std::string headerSafe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // The text around a removed break is joined: "A\r\nBcc: x" becomes "ABcc: x" on the same header
  // line.
  for (char c : text)
    if (c != '\r' && c != '\n') out += c;
  return out;
}

std::string parseAddress(std::string_view from) {
  initGMime();
  std::string text(from);
  InternetAddressList* list = internet_address_list_parse(nullptr, text.c_str());
  if (!list) return {};
  std::string addr;
  // Two addresses, or a group instead of a mailbox, leave addr empty.
  if (internet_address_list_length(list) == 1) {
    InternetAddress* a = internet_address_list_get_address(list, 0);
    if (INTERNET_ADDRESS_IS_MAILBOX(a)) {
      const char* s = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a));
      // The parser takes a lone word for a local address; an address needs
      // its domain.
      if (s && std::string_view(s).find('@') != std::string_view::npos) addr = s;
    }
  }
  // The string behind s belongs to the list, so it has to be copied into addr before the list is
  // released.
  g_object_unref(list);
  return addr;
}

std::string encodeHeaderText(std::string_view text) {
  bool plain = true;
  for (unsigned char c : text)
    if ((c < ' ' || c > '~') && c != '\t') plain = false;
  if (plain) return std::string(text);

  constexpr std::string_view open = "=?utf-8?q?", close = "?=";
  // 75 characters less 10 for the opening and 2 for the closing leave 63 for the encoded text.
  constexpr size_t room = 75 - open.size() - close.size();
  std::string out, word;
  auto flush = [&] {
    // Decoders drop the blank between two adjacent encoded words, so the split doesn't show in the
    // subject.
    if (!out.empty()) out += ' ';
    out += open;
    out += word;
    out += close;
    word.clear();
  };
  size_t i = 0;
  while (i < text.size()) {
    // One character: a lead byte and its continuation bytes.
    size_t n = 1;
    while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
    std::string enc;
    for (size_t k = i; k < i + n; ++k) {
      auto c = static_cast<unsigned char>(text[k]);
      // A blank becomes "_", which is why qLiteral excludes a real underscore; that one goes out
      // as "=5F".
      if (c == ' ')
        enc += '_';
      else if (qLiteral(c))
        enc += char(c);
      else
        enc += fmt::format("={:02X}", c);
    }
    // Tested before the character is added, so its bytes stay in one word. "é" takes six
    // characters ("=C3=A9"), so a word holds ten of them.
    if (!word.empty() && word.size() + enc.size() > room) flush();
    word += enc;
    i += n;
  }
  if (!word.empty()) flush();
  return out;
}

std::string formatDate(std::chrono::system_clock::time_point t) {
  static constexpr std::array<const char*, 7> days{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  time_t secs = std::chrono::system_clock::to_time_t(t);
  struct tm tm {};
  localtime_r(&secs, &tm);
  // tm_gmtoff counts seconds east of UTC. An offset of -12600 gives -210 minutes, then sign '-'
  // and 210, printed as "-0330"; the sign is taken off first so that neither division yields a
  // negative part.
  long off = tm.tm_gmtoff / 60;
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  return fmt::format("{}, {:02d} {} {:04d} {:02d}:{:02d}:{:02d} {}{:02d}{:02d}", days[size_t(tm.tm_wday)], tm.tm_mday,
                     months[size_t(tm.tm_mon)], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, sign, off / 60,
                     off % 60);
}

std::string writeQP(std::string_view text) {
  initGMime();
  // Every line break (CR LF, a lone LF or a lone CR) becomes one LF for the
  // encoder, whose LF line ends turn into CR LF below.
  std::string in;
  in.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      in += '\n';
      // Skips the LF of a CR LF pair, so "a\r\nb" has one line break and not two.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      in += text[i];
    }
  }
  // Sized for the longest possible encoding; the resize below cuts it to what was written.
  std::string out(GMIME_QP_ENCODE_LEN(in.size()) + 8, '\0');
  // GMime's quoted-printable encoder starts from state -1, unlike base64, which starts from 0.
  int state = -1;
  guint32 save = 0;
  size_t n = g_mime_encoding_quoted_encode_close(reinterpret_cast<const unsigned char*>(in.data()), in.size(),
                                                 reinterpret_cast<unsigned char*>(out.data()), &state, &save);
  out.resize(n);
  return lfToCRLF(out) + "\r\n";
}

std::string writeBase64(std::string_view data) {
  initGMime();
  std::string out(GMIME_BASE64_ENCODE_LEN(data.size()) + 8, '\0');
  int state = 0;
  guint32 save = 0;
  size_t n = g_mime_encoding_base64_encode_close(reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                                                 reinterpret_cast<unsigned char*>(out.data()), &state, &save);
  out.resize(n);
  return lfToCRLF(out) + "\r\n";
}

std::string messageIDDomain(std::string_view from) {
  std::string safe = headerSafe(from);
  auto at = safe.rfind('@');
  if (at == std::string::npos) return std::string(kFallbackMessageIDDomain);
  std::string_view d = std::string_view(safe).substr(at + 1);
  while (!d.empty() && (d.front() == ' ' || d.front() == '>')) d.remove_prefix(1);
  while (!d.empty() && (d.back() == ' ' || d.back() == '>')) d.remove_suffix(1);
  if (d.empty()) return std::string(kFallbackMessageIDDomain);
  return std::string(d);
}

Result<std::string> RenderMIME(std::string_view from, std::chrono::system_clock::time_point now, const Message& m) {
  // Drawn before anything is built, and any later failure returns an error too, so a caller never
  // gets half a message.
  auto local = randomHex16();
  if (!local) return wrapErr(local.error(), "generate message id");
  std::string out;
  out.reserve(1024 + m.Text.size() * 2 + m.HTML.size() * 2);
  out += "From: " + headerSafe(from) + "\r\n";
  out += "To: " + headerSafe(m.To) + "\r\n";
  out += "Subject: " + encodeHeaderText(headerSafe(m.Subject)) + "\r\n";
  out += "Date: " + formatDate(now) + "\r\n";
  out += fmt::format("Message-ID: <{}@{}>\r\n", *local, messageIDDomain(from));
  if (!m.ReplyTo.empty()) out += "Reply-To: " + headerSafe(m.ReplyTo) + "\r\n";
  if (!m.ListUnsubscribe.empty()) {
    out += "List-Unsubscribe: " + headerSafe(m.ListUnsubscribe) + "\r\n";
    if (m.ListUnsubscribePost) out += "List-Unsubscribe-Post: List-Unsubscribe=One-Click\r\n";
  }
  out += "MIME-Version: 1.0\r\n";

  // Tested before the images, since without HTML nothing can refer to them.
  if (m.HTML.empty()) {
    out += "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n";
    out += writeQP(m.Text);
    return out;
  }
  if (m.Inlines.empty()) {
    auto alt = MOVANTRA_TRY(drawBoundary());
    out += "Content-Type: multipart/alternative; boundary=\"" + alt + "\"\r\n\r\n";
    writeAlternative(out, alt, m);
    return out;
  }
  // The alternative is nested inside the related part, so the two need different boundaries for a
  // reader to tell which one ends.
  auto related = MOVANTRA_TRY(drawBoundary());
  auto alt = MOVANTRA_TRY(drawBoundary());
  out += "Content-Type: multipart/related; boundary=\"" + related + "\"\r\n\r\n";
  out += "--" + related + "\r\n";
  out += "Content-Type: multipart/alternative; boundary=\"" + alt + "\"\r\n\r\n";
  writeAlternative(out, alt, m);
  for (const auto& img : m.Inlines) {
    out += "--" + related + "\r\n";
    out += "Content-Type: " + img.ContentType + "\r\n";
    out += "Content-Transfer-Encoding: base64\r\n";
    out += "Content-ID: <" + img.CID + ">\r\n";
    out += "Content-Disposition: inline\r\n\r\n";
    out += writeBase64(img.Data);
  }
  // Closes the outer part only; writeAlternative has already closed the inner one.
  out += "--" + related + "--\r\n";
  return out;
}

}  // namespace movantra::email
