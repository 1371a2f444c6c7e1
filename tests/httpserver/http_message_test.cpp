/*
 * Tests how HTTPMessage reads requests and writes messages. Parsing tests start from
 * initEmptyRequest, feed wire text through appendData, then check the bool it returns and
 * isHeaderComplete. Later tests read back the method, URL, version, header fields and body. Other
 * tests build responses and requests from their parts and compare the text of messageData.
 * Together they show four rules: a refused line makes the message refuse all later data, header
 * lookup ignores case, repeated fields are joined with ", ", and folded lines are joined with one
 * space.
 */
#include "httpserver/HTTPMessage.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Converts bytes to a std::string so that EXPECT_EQ prints readable text when a check fails.
std::string Text(const HTTPMessage::Bytes& b) { return std::string(b.begin(), b.end()); }

// One wire input, with the appendData result it expects (accepted) and the isHeaderComplete value
// after it (complete). Every refused case also expects an incomplete header.
struct ParseCase {
  const char* name;
  std::string bytes;
  bool accepted;
  bool complete;
};

TEST(HTTPMessage, AcceptsAndRefusesRequests) {
  const ParseCase cases[] = {
      {"simple", "GET / HTTP/1.1\r\nHost: a\r\n\r\n", true, true},
      {"bare LF line ends", "GET /x HTTP/1.0\nHost: a\n\n", true, true},
      {"empty lines before request line", "\r\n\r\nGET / HTTP/1.1\r\n\r\n", true, true},
      {"header still open", "GET / HTTP/1.1\r\nHost: a\r\n", true, false},
      {"unsupported version still parses", "GET / HTTP/2.0\r\n\r\n", true, true},
      {"query and absolute target", "GET http://h/p?q=1 HTTP/1.1\r\n\r\n", true, true},
      {"folded header line", "GET / HTTP/1.1\r\nX: a\r\n  b\r\n\r\n", true, true},
      {"missing version", "GET /\r\n\r\n", false, false},
      {"lower-case protocol name", "GET / http/1.1\r\n\r\n", false, false},
      {"two-digit version", "GET / HTTP/11.1\r\n\r\n", false, false},
      {"empty target", "GET  HTTP/1.1\r\n\r\n", false, false},
      {"method with separator", "GE(T / HTTP/1.1\r\n\r\n", false, false},
      {"extra field in request line", "GET / x HTTP/1.1\r\n\r\n", false, false},
      {"header without colon", "GET / HTTP/1.1\r\nHost a\r\n\r\n", false, false},
      {"space before colon", "GET / HTTP/1.1\r\nHost : a\r\n\r\n", false, false},
      {"empty header name", "GET / HTTP/1.1\r\n: a\r\n\r\n", false, false},
      {"control byte in value", std::string("GET / HTTP/1.1\r\nA: b\x01\r\n\r\n"), false, false},
      {"fold before any field", "GET / HTTP/1.1\r\n b\r\n\r\n", false, false},
      {"response text fed as request", "HTTP/1.1 200 OK\r\n\r\n", false, false},
  };
  for (const auto& c : cases) {
    // Names the failing case in the test output, because all cases share one loop.
    SCOPED_TRACE(c.name);
    // Each case gets a new message, since a refused case would otherwise make every later case
    // refuse too.
    HTTPMessage m = HTTPMessage::initEmptyRequest();
    // As an example, "header still open" is accepted but not complete, because the blank line that
    // ends the header has not arrived.
    EXPECT_EQ(m.appendData(c.bytes), c.accepted);
    EXPECT_EQ(m.isHeaderComplete(), c.complete);
  }
}

TEST(HTTPMessage, ReadsRequestFedByteByByte) {
  const std::string wire =
      "POST /upload?name=a%20b HTTP/1.1\r\nHost: localhost\r\ncontent-LENGTH: 4\r\n"
      "Accept: a\r\nAccept: b\r\n\r\nbody";
  HTTPMessage m = HTTPMessage::initEmptyRequest();
  // Feeding one byte per call checks that the parser keeps partial lines between calls. ASSERT
  // stops at the first refused byte.
  for (char c : wire) ASSERT_TRUE(m.appendData(std::string(1, c)));
  EXPECT_TRUE(m.isHeaderComplete());
  EXPECT_EQ(m.method(), "POST");
  EXPECT_EQ(m.url(), "/upload?name=a%20b");
  EXPECT_EQ(m.version(), kCFHTTPVersion1_1);
  // The lookup ignores case: the wire spells it "content-LENGTH", yet "Content-Length" finds it.
  EXPECT_EQ(m.headerField("Content-Length"), "4");
  EXPECT_EQ(m.headerField("HOST"), "localhost");
  // The two Accept lines come back as one value, joined with ", ".
  EXPECT_EQ(m.headerField("Accept"), "a, b");
  EXPECT_EQ(m.headerField("Missing"), std::nullopt);
  // The four bytes after the blank line become the body.
  EXPECT_EQ(Text(m.body()), "body");
}

TEST(HTTPMessage, RefusesEverythingAfterAMalformedLine) {
  HTTPMessage m = HTTPMessage::initEmptyRequest();
  EXPECT_FALSE(m.appendData(std::string("NOT A REQUEST\r\n")));
  // Once a line has been refused, even a valid request appended later is refused.
  EXPECT_FALSE(m.appendData(std::string("GET / HTTP/1.1\r\n\r\n")));
  EXPECT_FALSE(m.isHeaderComplete());
}

TEST(HTTPMessage, FoldedValueIsJoinedWithOneSpace) {
  HTTPMessage m = HTTPMessage::initEmptyRequest();
  ASSERT_TRUE(m.appendData(std::string("GET / HTTP/1.1\r\nX:  a \r\n\t b\r\n\r\n")));
  // Spaces around "a" and the tab and space that start the folded line all collapse into a single
  // space.
  EXPECT_EQ(m.headerField("x"), "a b");
}

TEST(HTTPMessage, SerialisesResponseInFieldOrder) {
  // With no description, the reason phrase comes from the status code: 206 gives "Partial
  // Content".
  HTTPMessage r =
      HTTPMessage::initResponseWithStatusCode_description_version(206, std::nullopt, kCFHTTPVersion1_1);
  r.setHeaderField_value("Content-Length", "3");
  r.setHeaderField_value("Accept-Ranges", "bytes");
  r.setHeaderField_value("content-length", "5");  // replaces in place, whatever the case
  r.setBody({'h', 'e', 'l', 'l', 'o'});
  // The replaced Content-Length field keeps its first position and its first spelling.
  EXPECT_EQ(Text(r.messageData()),
            "HTTP/1.1 206 Partial Content\r\nContent-Length: 5\r\nAccept-Ranges: bytes\r\n\r\nhello");
  EXPECT_EQ(r.statusCode(), 206);
  // A nullopt value removes the field rather than storing an empty one.
  r.setHeaderField_value("Accept-Ranges", std::nullopt);
  EXPECT_EQ(r.allHeaderFields().size(), 1u);
}

TEST(HTTPMessage, ResponseDescriptionAndUnknownCodes) {
  auto ws = HTTPMessage::initResponseWithStatusCode_description_version(
      101, std::string("Web Socket Protocol Handshake"), kCFHTTPVersion1_1);
  // A given description is written in place of the standard reason phrase.
  EXPECT_EQ(Text(ws.messageData()), "HTTP/1.1 101 Web Socket Protocol Handshake\r\n\r\n");
  auto odd = HTTPMessage::initResponseWithStatusCode_description_version(599, std::nullopt,
                                                                         kCFHTTPVersion1_0);
  // For an unknown code with no description, the reason is empty, but the space before it stays.
  EXPECT_EQ(Text(odd.messageData()), "HTTP/1.0 599 \r\n\r\n");
  auto notSupported = HTTPMessage::initResponseWithStatusCode_description_version(
      505, std::nullopt, kCFHTTPVersion1_1);
  EXPECT_EQ(Text(notSupported.messageData()), "HTTP/1.1 505 HTTP Version Not Supported\r\n\r\n");
}

TEST(HTTPMessage, RequestMadeFromParts) {
  auto m = HTTPMessage::initRequestWithMethod_URL_version("GET", "/a?b", kCFHTTPVersion1_0);
  m.setHeaderField_value("Host", "x");
  // The request line is written as method, URL, then version, followed by the fields and a blank
  // line.
  EXPECT_EQ(Text(m.messageData()), "GET /a?b HTTP/1.0\r\nHost: x\r\n\r\n");
}

}  // namespace
