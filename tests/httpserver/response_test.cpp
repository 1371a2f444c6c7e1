// Responses on their own, driven the way the connection drives them.
#include <condition_variable>
#include <mutex>

#include "httpserver/Responses/HTTPAsyncFileResponse.h"
#include "httpserver/Responses/HTTPDataResponse.h"
#include "httpserver/Responses/HTTPDynamicFileResponse.h"
#include "httpserver/Responses/HTTPFileHandleResponse.h"
#include "httpserver/Responses/HTTPFileResponse.h"
#include "tests/httpserver/helpers/ServerTestKit.h"

namespace {

using namespace servertest;

// Turns a buffer into text; a null buffer gives "", so a missing piece and an empty piece compare
// alike.
std::string Text(const HTTPBytes& b) { return b ? std::string(b->begin(), b->end()) : std::string(); }

// Stands in for the connection: records what responses tell it.
class Owner : public HTTPResponseOwner {
 public:
  // Counts each data callback under the mutex and wakes every waiter in WaitAvailable.
  void responseHasAvailableData(HTTPResponse*) override {
    std::lock_guard<std::mutex> lock(mutex);
    ++available;
    cv.notify_all();
  }
  // An abort also wakes waiters, so WaitAvailable stops waiting for data that will not come.
  void responseDidAbort(HTTPResponse*) override {
    std::lock_guard<std::mutex> lock(mutex);
    ++aborted;
    cv.notify_all();
  }
  // Waits for the n-th call back; the cap only stops a hung test.
  bool WaitAvailable(int n) {
    std::unique_lock<std::mutex> lock(mutex);
    // The wait ends on n callbacks, on any abort or at the 120 s cap, but only the first of these
    // returns true: an abort before the n-th callback, or the cap, gives false.
    return cv.wait_for(lock, std::chrono::seconds(120), [&] { return available >= n || aborted > 0; }) && available >= n;
  }
  std::mutex mutex;
  std::condition_variable cv;
  // Number of responseHasAvailableData calls so far; Drain compares it with a count taken before
  // each read.
  int available = 0;
  int aborted = 0;
};

// Pulls an asynchronous response to its end as the connection does: ask,
// wait for the call back, take the piece.
std::string Drain(HTTPResponse& response, Owner& owner, uint64_t pieceSize) {
  std::string out;
  // The guard caps the loop at 10000 rounds, so a response that never reports done cannot spin for
  // ever.
  for (int guard = 0; guard < 10000 && !response.isDone(); ++guard) {
    int before;
    {
      std::lock_guard<std::mutex> lock(owner.mutex);
      // The count is taken before the read, so a callback that fires while readDataOfLength runs
      // still satisfies the wait below instead of being missed.
      before = owner.available;
    }
    HTTPBytes piece = response.readDataOfLength(pieceSize);
    // A non-empty piece may be followed by more that is already ready, so read again at once
    // without waiting.
    if (piece && !piece->empty()) {
      out += Text(piece);
      continue;
    }
    // Nothing was ready: wait for one callback more than was counted before the read, and stop on
    // an abort or the cap.
    if (!owner.WaitAvailable(before + 1)) break;
  }
  HTTPBytes last = response.readDataOfLength(pieceSize);  // a piece ready together with done
  out += Text(last);
  return out;
}

TEST(DataResponse, ReadsInPiecesAndFromAnOffset) {
  std::string text = "0123456789";
  auto r = HTTPDataResponse::initWithData(std::make_shared<std::vector<uint8_t>>(text.begin(), text.end()));
  EXPECT_EQ(Text(r->readDataOfLength(4)), "0123");
  EXPECT_FALSE(r->isDone());
  EXPECT_EQ(Text(r->readDataOfLength(4)), "4567");
  // Asked for four at a time, ten bytes come as 4 + 4 + 2; the last piece is short because only 10
  // − 8 = 2 bytes remain, and then the response is done.
  EXPECT_EQ(Text(r->readDataOfLength(4)), "89");
  EXPECT_TRUE(r->isDone());
  // setOffset moves back even after the response is done, and the next read starts there.
  r->setOffset(8);
  EXPECT_EQ(Text(r->readDataOfLength(10)), "89");
  r->setOffset(50);
  EXPECT_EQ(r->readDataOfLength(10), nullptr);  // never outside the data
}

TEST(SimpleResponses, ErrorAndRedirect) {
  // An error response has no body, so it is done as soon as it is made.
  auto e = HTTPErrorResponse::initWithErrorCode(404);
  EXPECT_EQ(e->status(), 404);
  EXPECT_EQ(e->contentLength(), 0u);
  EXPECT_TRUE(e->isDone());
  auto r = HTTPRedirectResponse::initWithPath("/new");
  EXPECT_EQ(r->status(), 302);
  EXPECT_EQ(r->httpHeaders(), (HTTPHeaderDictionary{{"Location", "/new"}}));
}

TEST(FileResponse, PiecesSymlinksAndAShrinkingFile) {
  TempRoot files;
  files.Write("million.bin", std::string(1000000, 'm'));
  fs::create_symlink(files.root / "million.bin", files.root / "link.bin");
  auto owner = std::make_shared<Owner>();
  // The response is opened through a symlink, and filePath reports the canonical target, not the
  // link.
  auto r = HTTPFileResponse::initWithFilePath_forConnection((files.root / "link.bin").string(), owner);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->filePath(), fs::canonical(files.root / "million.bin").string());
  // 1,000,000 bytes in pieces of 524,288: the second read returns the remaining 1,000,000 −
  // 524,288 = 475,712, and the response is done.
  EXPECT_EQ(r->readDataOfLength(524288)->size(), 524288u);
  EXPECT_EQ(r->readDataOfLength(524288)->size(), 475712u);
  EXPECT_TRUE(r->isDone());

  EXPECT_EQ(HTTPFileResponse::initWithFilePath_forConnection(std::nullopt, owner), nullptr);
  EXPECT_EQ(HTTPFileResponse::initWithFilePath_forConnection((files.root / "none").string(), owner), nullptr);

  files.Write("shrinks.bin", "0123456789");
  auto s = HTTPFileResponse::initWithFilePath_forConnection((files.root / "shrinks.bin").string(), owner);
  // The file shrinks from 10 bytes to 4 after the response was made, so only 4 of the 10 it was
  // made for can still be read.
  fs::resize_file(files.root / "shrinks.bin", 4);
  EXPECT_EQ(Text(s->readDataOfLength(524288)), "0123");
  EXPECT_EQ(s->readDataOfLength(524288), nullptr);  // end of file before the announced length
  EXPECT_EQ(owner->aborted, 1);
  EXPECT_EQ(s->readDataOfLength(524288), nullptr);

  files.Write("gone.bin", "abc");
  auto g = HTTPFileResponse::initWithFilePath_forConnection((files.root / "gone.bin").string(), owner);
  // The file is removed after the response was made; the first read gets nothing and reports a
  // second abort.
  fs::remove(files.root / "gone.bin");
  EXPECT_EQ(g->readDataOfLength(10), nullptr);
  EXPECT_EQ(owner->aborted, 2);
}

TEST(AsyncFileResponse, PiecesArriveThroughTheOwnerAndRestartAtAnOffset) {
  TempRoot files;
  std::string content;
  for (int i = 0; i < 200000; ++i) content += static_cast<char>('a' + i % 26);
  files.Write("f.txt", content);
  auto owner = std::make_shared<Owner>();
  auto r = HTTPAsyncFileResponse::initWithFilePath_forConnection((files.root / "f.txt").string(), owner);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->readDataOfLength(1000), nullptr);  // the piece follows later
  EXPECT_EQ(Drain(*r, *owner, 65536).size(), content.size() - 0);

  auto s = HTTPAsyncFileResponse::initWithFilePath_forConnection((files.root / "f.txt").string(), owner);
  // From offset 199,990 only 10 bytes remain. They are read as 4 + 4 + 2, polling every
  // millisecond while no piece is ready.
  s->setOffset(199990);
  std::string tail;
  while (tail.size() < 10) {
    HTTPBytes piece = s->readDataOfLength(4);
    if (piece) tail += Text(piece);
    else std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(tail, content.substr(199990));
  EXPECT_TRUE(s->isDone());
  // Tells the response its connection is gone, as the connection does when a reply ends.
  s->connectionDidClose();
}

// Serves text from a fresh file with "%%" as separator and returns the whole drained body; the
// temporary directory lives until the body has been read.
std::string Dynamic(const std::string& text, uint64_t piece, const std::map<std::string, std::string>& dict) {
  TempRoot files;
  files.Write("t.txt", text);
  auto owner = std::make_shared<Owner>();
  auto r = HTTPDynamicFileResponse::initWithFilePath_forConnection_separator_replacementDictionary(
      (files.root / "t.txt").string(), owner, "%%", dict);
  std::string out = Drain(*r, *owner, piece);
  r->connectionDidClose();
  return out;
}

TEST(DynamicFileResponse, Replacements) {
  const std::map<std::string, std::string> dict = {{"USER", "Ann"}, {"LONG", std::string(1000, 'L')},
                                                   {"SEP", "%%USER%%"}, {"E", ""}};
  struct Case {
    const char* name;
    std::string text;
    uint64_t piece;
    std::string expected;
  };
  // With pieces of 5, the body is asked for five bytes at a time, so a read can end inside a
  // placeholder that must still be replaced whole. An opening separator that is never closed is
  // sent unchanged.
  const std::vector<Case> cases = {
      {"simple", "Hi %%USER%%!", 524288, "Hi Ann!"},
      {"unknown key kept", "a %%NOPE%% b", 524288, "a %%NOPE%% b"},
      {"longer value grows the buffer", "<%%LONG%%>", 524288, "<" + std::string(1000, 'L') + ">"},
      {"value holding the separator is not scanned again", "%%SEP%%", 524288, "%%USER%%"},
      {"empty value", "x%%E%%y", 524288, "xy"},
      {"placeholder cut by reads", "Hi %%USER%%, bye %%USER%%.", 5, "Hi Ann, bye Ann."},
      {"separator pending at the start of the buffer", "%%USER%% and more %%USER%%", 3, "Ann and more Ann"},
      {"never closed", "abc %%USER and the rest", 4, "abc %%USER and the rest"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Dynamic(c.text, c.piece, dict), c.expected);
  }
  auto owner = std::make_shared<Owner>();
  TempRoot files;
  files.Write("t.txt", "x");
  EXPECT_EQ(HTTPDynamicFileResponse::initWithFilePath_forConnection_separator_replacementDictionary(
                (files.root / "t.txt").string(), owner, "", {}),
            nullptr);
}

TEST(FileHandleResponse, SharedHandleShrinkingAndEmptyFiles) {
  TempRoot files;
  files.Write("ten.bin", "0123456789");
  auto handle = HTTPReadHandle::fileHandleForReadingAtPath((files.root / "ten.bin").string());
  auto owner = std::make_shared<Owner>();
  // Two responses over one handle keep their own offsets: a starts at 2 and b at 0, and a read by
  // one does not move the other.
  auto a = HTTPFileHandleResponse::initWithData(handle, owner);
  auto b = HTTPFileHandleResponse::initWithData(handle, owner);
  a->setOffset(2);
  EXPECT_EQ(Text(a->readDataOfLength(4)), "2345");
  EXPECT_EQ(Text(b->readDataOfLength(3)), "012");
  // a is at 6 after "2345", so asking for far more returns the 4 bytes left, 6 to 9, and a is
  // done.
  EXPECT_EQ(Text(a->readDataOfLength(524288)), "6789");
  EXPECT_TRUE(a->isDone());
  EXPECT_EQ(owner->aborted, 0);

  auto c = HTTPFileHandleResponse::initWithData(handle, owner);
  // The file is cut to 4 bytes after c was made, so c can read only "0123" of the 10 bytes it was
  // made for.
  fs::resize_file(files.root / "ten.bin", 4);
  EXPECT_EQ(Text(c->readDataOfLength(524288)), "0123");
  EXPECT_EQ(c->offset(), 4u);  // the bytes read, not the bytes asked for
  EXPECT_EQ(owner->aborted, 1);  // the reply cannot reach its length: close after it

  files.Write("empty.bin", "");
  auto e = HTTPFileHandleResponse::initWithData(
      HTTPReadHandle::fileHandleForReadingAtPath((files.root / "empty.bin").string()), owner);
  // An empty file has length 0 and is done before any read.
  EXPECT_EQ(e->contentLength(), 0u);
  EXPECT_TRUE(e->isDone());
  EXPECT_EQ(HTTPFileHandleResponse::initWithData(nullptr), nullptr);
}

// A reply whose file shrinks after the header went out ends by closing, so
// the client sees a short body instead of a connection that hangs.
class ShrinkConnection : public HTTPConnection {
 public:
  using HTTPConnection::HTTPConnection;
  HTTPResponsePtr httpResponseForMethod_URI(const std::string& method, const std::string& path) override {
    // The ordinary response is built first, sizing the reply to the 2,000,000-byte file. Only then
    // is the file cut to 1000 bytes, so the header promises more than can be sent.
    auto response = HTTPConnection::httpResponseForMethod_URI(method, path);
    if (response && path == "/shrink.bin") {
      auto filePath = filePathForURI(path);
      fs::resize_file(*filePath, 1000);
    }
    return response;
  }
};

class ShrinkTest : public ServerFixture {};

TEST_F(ShrinkTest, ShrunkFileClosesTheConnectionAfterWhatWasRead) {
  files.Write("shrink.bin", std::string(2000000, 's'));
  server->setConnectionClass(HTTPConnection::connectionClass<ShrinkConnection>());
  Start();
  int fd = Connect();
  WriteRaw(fd, "GET /shrink.bin HTTP/1.1\r\n\r\n");
  // Bounds each read on the client, so a connection left open fails the test instead of blocking
  // it.
  SetReceiveTimeout(fd, 5000);
  Reply r = ReadReply(fd);
  EXPECT_EQ(r.header("Content-Length"), "2000000");
  EXPECT_EQ(r.body, std::string(1000, 's'));
  // Content-Length says 2,000,000, but only 1000 bytes come before the server closes, so the reply
  // is incomplete.
  EXPECT_FALSE(r.complete);
}

}  // namespace
