/*
 * Sends real messages through SMTPSender over loopback and checks what the server received or how
 * the error reads. Tests on Peer use a real mail server for TLS, authentication and international
 * addresses, and read each accepted message back by number. Tests on ScriptedServer use canned
 * replies from answers and inspect the raw command lines, which also shows what was never sent. In
 * both, towards builds the sender and shaped the message, and a test then changes only the
 * settings it is about.
 */
#include "email/smtp.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "core/base64.hpp"
#include "peer.hpp"

namespace movantra::email {
namespace {

using testing::Peer;
using testing::ScriptedServer;
using testing::TestCert;

// Port 465 selects implicit TLS; the dial maps it to the peer's free port.
SMTPSender towards(int port, int64_t asPort = 0) {
  SMTPSender s;
  s.Host = "127.0.0.1";
  // The sender sees asPort when it is given and so picks its TLS mode from that, while the
  // connection still goes to port.
  s.Port = asPort ? asPort : port;
  s.From = "Movantra <noreply@movantra.test>";
  if (asPort)
    s.Dial = [port](const std::string& host, int64_t) -> Result<int> {
      int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(uint16_t(port));
      inet_pton(AF_INET, host.c_str(), &a.sin_addr);
      if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return fail("dial tcp {}:{}: {}", host, port, std::strerror(errno));
      }
      return fd;
    };
  return s;
}

Message shaped(int shape) {
  // The second line starts with a dot, which SMTP requires to be doubled on the wire and restored
  // by the server.
  Message m{.To = "max@example.ch", .Subject = "Anstehende Auto-Termine", .Text = "Hallo Max\n.Punkt am Anfang"};
  // The shapes build on each other: 0 is text only, 1 adds HTML, and 2 adds an inline image to
  // that.
  if (shape >= 1) m.HTML = "<p>Hallo <b>Max</b></p>";
  if (shape >= 2) m.Inlines = {{"logo", "image/png", std::string(300, '\x89')}};
  return m;
}

class SMTPPeer : public ::testing::Test {
 protected:
  movantra::testing::TempDir dir;
  // Writes its files into dir, so it has to be declared after it.
  TestCert cert{dir};
};

TEST_F(SMTPPeer, StartTLSWithAuthDeliversTheThreeShapes) {
  Peer peer({.tls = "starttls", .certFile = cert.certFile, .keyFile = cert.keyFile, .user = "max", .password = "geheim"});
  ASSERT_TRUE(peer.ready()) << peer.stderrText();
  auto s = towards(peer.port());
  // The self-signed certificate is its own trust anchor; without it the handshake fails, as a
  // later test shows.
  s.CAFile = cert.certFile;
  s.Username = "max";
  s.Password = "geheim";
  s.Label = "test";
  for (int shape = 0; shape < 3; ++shape) {
    // The same sender object is used for all three messages, so Send must leave it fit for another
    // call.
    auto r = s.Send(shaped(shape));
    ASSERT_TRUE(r.has_value()) << shape << ": " << r.error().message;
    // Messages are numbered from 1, so shape 0 is message 1.
    auto got = peer.message(shape + 1);
    ASSERT_TRUE(got.has_value());
    EXPECT_TRUE(got->tls);
    EXPECT_TRUE(got->authenticated);
    // The envelope carries the bare address, without the display name of From.
    EXPECT_EQ(got->mailFrom, "noreply@movantra.test");
    EXPECT_EQ(got->rcptTos, std::vector<std::string>{"max@example.ch"});
    EXPECT_NE(got->content.find("Subject: [test] Anstehende Auto-Termine\r\n"), std::string::npos);
    // The leading dot came through the transparency doubling unchanged.
    EXPECT_NE(got->content.find("\r\n.Punkt am Anfang"), std::string::npos);
    bool related = got->content.find("multipart/related") != std::string::npos;
    bool alternative = got->content.find("multipart/alternative") != std::string::npos;
    // The image shape has both types, because the alternative part sits inside the related one.
    EXPECT_EQ(alternative, shape >= 1) << shape;
    EXPECT_EQ(related, shape == 2) << shape;
  }
}

TEST_F(SMTPPeer, ImplicitTLSOn465DeliversAndFailuresNameTheirStep) {
  Peer peer({.tls = "implicit", .certFile = cert.certFile, .keyFile = cert.keyFile, .user = "max", .password = ""});
  ASSERT_TRUE(peer.ready()) << peer.stderrText();
  auto s = towards(peer.port(), 465);
  s.CAFile = cert.certFile;
  s.Username = "max";  // an empty password still authenticates
  auto r = s.Send(shaped(2));
  ASSERT_TRUE(r.has_value()) << r.error().message;
  auto got = peer.message(1);
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->authenticated);
  EXPECT_NE(got->content.find("multipart/related"), std::string::npos);

  // Each case breaks one setting and expects the error to begin with the step that fails because
  // of it.
  struct Case {
    std::string name, prefix;
    std::function<void(SMTPSender&, Message&)> change;
  } cases[] = {
      {"wrong password", "smtp auth: 535", [](SMTPSender& x, Message&) { x.Password = "falsch"; }},
      {"refused sender", "smtp mail from: 550", [](SMTPSender& x, Message&) { x.From = "reject@movantra.test"; }},
      {"refused recipient", "smtp rcpt to: 550", [](SMTPSender&, Message& m) { m.To = "reject@example.ch"; }},
      {"untrusted certificate", "smtp tls dial: tls handshake: certificate verify failed",
       [](SMTPSender& x, Message&) { x.CAFile = ""; }},
  };
  for (auto& c : cases) {
    // Works on a copy of the sender that has just succeeded, so the one change is the sole cause
    // and does not carry over to the next case.
    auto x = s;
    auto m = shaped(0);
    c.change(x, m);
    auto e = x.Send(m);
    ASSERT_FALSE(e.has_value()) << c.name;
    EXPECT_EQ(e.error().message.rfind(c.prefix, 0), 0u) << c.name << ": " << e.error().message;
    // The wrong password must not show up in the error text.
    EXPECT_EQ(e.error().message.find("falsch"), std::string::npos);
  }
  // Only the first message was stored, so no failing case got as far as a delivery.
  EXPECT_EQ(peer.count(), 1);

  // Nothing listens on this port, so the dial itself fails and its text follows the name of the
  // step.
  auto closed = towards(movantra::testing::freePort(), 465);
  auto e = closed.Send(shaped(0));
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error().message.rfind("smtp tls dial: dial tcp", 0), 0u) << e.error().message;
}

TEST_F(SMTPPeer, PlainServerTakesMailInTheClearButNoCredentialsUnlessLocal) {
  Peer peer({.user = "max", .password = "geheim"});  // AUTH offered without STARTTLS
  ASSERT_TRUE(peer.ready()) << peer.stderrText();
  auto s = towards(peer.port());
  // No user name is set, so the message goes through although the server offers AUTH.
  ASSERT_TRUE(s.Send(shaped(1)).has_value());
  auto got = peer.message(1);
  ASSERT_TRUE(got.has_value());
  EXPECT_FALSE(got->tls);
  EXPECT_FALSE(got->authenticated);

  // A password without a user name does not authenticate.
  s.Password = "geheim";
  ASSERT_TRUE(s.Send(shaped(0)).has_value());
  ASSERT_TRUE(peer.message(2).has_value());
  EXPECT_FALSE(peer.message(2)->authenticated);

  // Credentials to a server on this machine may go in the clear ...
  s.Username = "max";
  ASSERT_TRUE(s.Send(shaped(0)).has_value());
  ASSERT_TRUE(peer.message(3).has_value());
  EXPECT_TRUE(peer.message(3)->authenticated);

  // ... but not to a remote one.
  s.IsLocalHost = [](std::string_view) { return false; };
  auto e = s.Send(shaped(0));
  ASSERT_FALSE(e.has_value());
  EXPECT_NE(e.error().message.find("unencrypted connection"), std::string::npos) << e.error().message;
  EXPECT_EQ(e.error().message.find("geheim"), std::string::npos);
  // Three messages went through, and the refused fourth left nothing behind.
  EXPECT_EQ(peer.count(), 3);
}

TEST_F(SMTPPeer, InternationalAddressesArriveAsTheServerExpects) {
  Peer plain({});
  // Differs from the first server only in offering SMTPUTF8, which decides below whether a local
  // part outside ASCII can be sent.
  Peer utf8({.smtputf8 = true});
  ASSERT_TRUE(plain.ready()) << plain.stderrText();
  ASSERT_TRUE(utf8.ready()) << utf8.stderrText();

  // An international domain: A-labels in the envelope and the headers, the
  // name in encoded words that a strict parser decodes.
  auto s = towards(plain.port());
  s.From = "Garage Müller <post@exämple.ch>";
  Message m = shaped(1);
  m.To = "hans.muster@exämple.ch";
  ASSERT_TRUE(s.Send(m).has_value());
  auto got = plain.message(1);
  if (!got) FAIL() << "no message";
  EXPECT_EQ(got->mailFrom, "post@xn--exmple-cua.ch");
  EXPECT_EQ(got->rcptTos, std::vector<std::string>{"hans.muster@xn--exmple-cua.ch"});
  // With A-labels the whole envelope is ASCII, so MAIL FROM needs no extra parameters.
  EXPECT_TRUE(got->mailOptions.empty());
  std::string head = got->content.substr(0, got->content.find("\r\n\r\n"));
  // An unsigned type, so that bytes from 0x80 up are not taken for negative values and let
  // through.
  for (unsigned char c : head) ASSERT_LT(c, 0x80) << head;
  EXPECT_FALSE(got->decoded.contains("error")) << got->decoded["error"];
  EXPECT_EQ(got->decoded["From"], "Garage Müller <post@xn--exmple-cua.ch>");

  // A local part outside ASCII needs SMTPUTF8: without it nothing is sent
  // and the error says why ...
  m.To = "jürg@example.ch";
  // The domain could be converted but the local part could not, so this server has no form in
  // which to take the address.
  auto refused = s.Send(m);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().message.find("SMTPUTF8"), std::string::npos) << refused.error().message;
  EXPECT_EQ(plain.count(), 1);

  // ... and where the server offers it, MAIL FROM asks for it and for 8-bit.
  s = towards(utf8.port());
  // Set again because towards returned a new sender with its default From.
  s.From = "Garage Müller <post@exämple.ch>";
  ASSERT_TRUE(s.Send(m).has_value());
  got = utf8.message(1);
  if (!got) FAIL() << "no message";
  EXPECT_EQ(got->rcptTos, std::vector<std::string>{"jürg@example.ch"});
  EXPECT_EQ(got->mailOptions, (std::vector<std::string>{"SMTPUTF8", "BODY=8BITMIME"}));
  // The header keeps the address in UTF-8, since it has no encoded form.
  EXPECT_EQ(got->decoded["To"], "jürg@example.ch");
}

// What a scripted server answers: EHLO with the given extensions.
ScriptedServer::Script answers(std::vector<std::string> ext, bool refuseEhlo = false) {
  // The extensions are captured by copy, so the script can outlive the call that made it.
  return [ext, refuseEhlo](const std::string& line) -> std::string {
    if (line.rfind("EHLO", 0) == 0) {
      if (refuseEhlo) return "502 5.5.2 command not recognized";
      std::string r = "250-fake.test";
      // A hyphen after the code announces another line and a blank marks the last one, so HELP
      // always closes the list.
      for (const auto& e : ext) r += "\r\n250-" + e;
      return r + "\r\n250 HELP";
    }
    if (line.rfind("HELO", 0) == 0) return "250 fake.test";
    if (line.rfind("AUTH", 0) == 0) return "235 2.7.0 ok";
    if (line.rfind("MAIL", 0) == 0 || line.rfind("RCPT", 0) == 0) return "250 ok";
    // A reply starting with 354 also switches ScriptedServer to reading data, so the lines of the
    // message never reach this script.
    if (line == "DATA") return "354 go ahead";
    if (line == "QUIT") return "221 bye";
    return "500 what";
  };
}

TEST(SMTPScripted, UserNameTowardsARemoteServerWithoutSTARTTLSFailsBeforeMailFrom) {
  // Runs both ways because the error differs: without AUTH the server is said not to support it,
  // and with AUTH the missing encryption is the reason.
  for (bool offersAuth : {false, true}) {
    ScriptedServer server("220 fake.test ESMTP", answers(offersAuth ? std::vector<std::string>{"AUTH PLAIN"}
                                                                     : std::vector<std::string>{}));
    auto s = towards(server.port());
    s.Username = "max";
    s.Password = "geheim";
    s.IsLocalHost = [](std::string_view) { return false; };
    auto e = s.Send(shaped(0));
    ASSERT_FALSE(e.has_value()) << offersAuth;
    EXPECT_EQ(e.error().message, offersAuth
                                     ? "smtp: unencrypted connection: credentials go only over TLS or to this machine"
                                     : "smtp: server doesn't support AUTH");
    // No credentials went out, and the absence of MAIL FROM below shows that the sender did not
    // fall back to sending without them.
    EXPECT_FALSE(server.received("AUTH")) << offersAuth;
    EXPECT_FALSE(server.received("MAIL FROM")) << offersAuth;
    EXPECT_FALSE(server.received("STARTTLS")) << offersAuth;
  }
}

TEST(SMTPScripted, HeloWhenEhloIsRefusedAndAuthPlainCarriesBothParts) {
  {
    ScriptedServer server("220 fake.test", answers({}, /*refuseEhlo=*/true));
    auto s = towards(server.port());
    ASSERT_TRUE(s.Send(shaped(0)).has_value());
    auto lines = server.lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "EHLO localhost");
    // A refused EHLO is followed by HELO on the same connection, and with no user name MAIL FROM
    // comes right after.
    EXPECT_EQ(lines[1], "HELO localhost");
    EXPECT_EQ(lines[2], "MAIL FROM:<noreply@movantra.test>");
    EXPECT_TRUE(server.received("RCPT TO:<max@example.ch>"));
    // This server keeps lines as received, so the doubled dot is still visible here.
    EXPECT_TRUE(server.received("..Punkt am Anfang"));
    EXPECT_EQ(lines.back(), "QUIT");
  }
  {
    ScriptedServer server("220 fake.test", answers({"AUTH PLAIN LOGIN"}));
    auto s = towards(server.port());  // 127.0.0.1: this machine
    s.Username = "max";
    ASSERT_TRUE(s.Send(shaped(0)).has_value());
    // The length 5 is needed because the text starts with a zero byte, where a plain C string
    // would end. The parts are an empty identity, the user max and an empty password, so a user
    // name alone is enough to authenticate.
    EXPECT_TRUE(server.received("AUTH PLAIN " + base64Encode(std::string("\0max\0", 5))));
    EXPECT_TRUE(server.received("MAIL FROM:<noreply@movantra.test>"));
  }
  {
    // A server that refuses DATA: the error is its reply.
    auto refuse = [](const std::string& line) -> std::string {
      if (line == "DATA") return "554 5.7.1 no thanks";
      // All other commands are answered as usual, so DATA is the first one to fail.
      return answers({})(line);
    };
    ScriptedServer server("220 fake.test", refuse);
    auto s = towards(server.port());
    auto e = s.Send(shaped(0));
    ASSERT_FALSE(e.has_value());
    // The whole text is compared: no step name stands before the reply, unlike the errors for MAIL
    // FROM and RCPT TO.
    EXPECT_EQ(e.error().message, "554 5.7.1 no thanks");
  }
}

TEST(SMTPScripted, LineBreaksInAddressesNeverReachTheServer) {
  ScriptedServer server("220 fake.test", answers({}));
  auto s = towards(server.port());
  auto m = shaped(0);
  // If the line break got through, the server would read the second half as a command naming
  // another recipient.
  m.To = "max@example.ch\r\nRCPT TO:<all@example.ch>";
  auto e = s.Send(m);
  ASSERT_FALSE(e.has_value());
  // The prefix covers both the intended recipient command and the added one, so neither may
  // arrive.
  EXPECT_FALSE(server.received("RCPT"));
}

// A From header needs a mailbox and MAIL FROM an address: without a usable
// sender the message is refused before any connection.
TEST(SMTPScripted, WithoutAUsableSenderNothingIsSent) {
  // Blanks around a value, a quoted name with a comma and a bare address in angle brackets are all
  // usable. Lists, unclosed or doubled brackets, a missing domain and line breaks are not.
  struct Case {
    std::string from;
    bool usable;
  } cases[] = {
      {"noreply@movantra.ch", true},
      {"  Movantra <noreply@movantra.ch> ", true},
      {"\"Garage, Muster\" <info@garage.ch>", true},
      {"<noreply@movantra.ch>", true},
      {"", false},
      {"Movantra", false},
      {"Movantra Team", false},
      {"a@b.ch, c@d.ch", false},
      {"Movantra <noreply@ >", false},
      {"Movantra <noreply@movantra.ch", false},
      {"Max <a@b.ch> <c@d.ch>", false},
      {"Max <max@example.ch>\r\nBcc: all@example.ch", false},
  };
  for (const auto& c : cases) {
    // Send is held to the same verdict below: each value refused here must also make it fail.
    EXPECT_EQ(UsableSender(c.from), c.usable) << c.from;
    if (c.usable) continue;
    // A new server for each case keeps its lines apart. If no client ever connects, its destructor
    // shuts the listening socket down, which ends the waiting accept.
    ScriptedServer server("220 fake.test", answers({}));
    auto s = towards(server.port());
    s.From = c.from;
    auto e = s.Send(shaped(0));
    ASSERT_FALSE(e.has_value()) << c.from;
    EXPECT_NE(e.error().message.find("no usable sender address"), std::string::npos) << e.error().message;
    // Not even an EHLO arrived, so the sender address was checked before the talk with the server
    // began.
    EXPECT_TRUE(server.lines().empty()) << c.from;
  }
}

}  // namespace
}  // namespace movantra::email
