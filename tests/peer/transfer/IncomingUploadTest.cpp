// Uploads to one engine from a raw client, so that each answer and each cut-off point is
// exactly where the test puts it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <future>

#include "peer/action/ITpConnection.h"
#include "peer/http/LoopbackClient.h"
#include "peer/model/HTTPTools.h"
#include "peer/task/TpStopCode.h"
#include "peer/transfer/TwoEngines.h"
#include "peer/xml/TpActionParser.h"
#include "peer/xml/TpSendFileGroup.h"

namespace tw::test {
namespace {

// The status stays 0 when the reply does not begin with an HTTP/1.1 status line.
struct Answer {
  int status = 0;
  std::string body;
};

// Splits a raw reply into status and body. The status starts after the nine characters of
// "HTTP/1.1 ", and atoi() stops at the space that follows it. Without the blank line that ends the
// head, the body stays empty.
Answer parseAnswer(const std::string& raw) {
  Answer answer;
  if (raw.rfind("HTTP/1.1 ", 0) == 0) answer.status = std::atoi(raw.c_str() + 9);
  const size_t end = raw.find("\r\n\r\n");
  if (end == std::string::npos) return answer;
  answer.body = raw.substr(end + 4);
  // The body is what the length says (the server writes a line end after it).
  const size_t length = raw.find("Content-Length: ");
  // The field counts only when it lies before the end of the head, so the same words inside a body
  // are ignored. Its value starts 16 characters on, and the minimum keeps resize() from padding a
  // body that was cut short.
  if (length != std::string::npos && length < end) {
    answer.body.resize(std::min<size_t>(answer.body.size(), std::stoul(raw.substr(length + 16))));
  }
  return answer;
}

// Engine B receives, while the tests play the sender by hand: a raw client connects to B's server
// and shows A's cookie. Calls that block the test's thread suit answers that do not need B's main
// loop; the others go through commandOnThread().
class IncomingUploadTest : public TwoEngines {
 protected:
  // B accepts a batch of these names and sizes from A, as its prompt would.
  void accept(const std::vector<std::pair<std::string, uint64_t>>& items) {
    // The batch goes straight to B's executor, so no request is sent and nobody is asked. Files
    // are added in the order given, which is the order received() counts in.
    TpSendFileGroup group;
    for (const auto& [name, size] : items) {
      auto item = std::make_shared<TpShakeFile>();
      item->mFilePath = name;
      item->mFileSize = size;
      group.mFileList.push_back(item);
    }
    // The address given here is the one A's uploads have to come from later. A failed ASSERT ends
    // just this helper, not the test that called it.
    ASSERT_EQ(b_->executor->acceptFileGroup(group, a_->card(), "127.0.0.1"), 200);
  }
  // The length is what the request claims, whatever the caller then sends. Without the cookie the
  // request names no sender.
  std::string head(const std::string& path, uint64_t length, bool cookie = true) const {
    std::string text = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (cookie) text += "Cookie: " + HTTPTools::cookieHeader(*a_->own) + "\r\n";
    return text + "Content-Length: " + std::to_string(length) + "\r\n\r\n";
  }
  // `from` sets the address the client connects from, and null leaves it to the system. Closing
  // the sending side tells the server that no more bytes will come, while the answer can still be
  // read.
  Answer upload(const std::string& path, uint64_t length, const std::string& body,
                bool cookie = true, const char* from = nullptr) {
    LoopbackClient client(b_->server->port(), from);
    EXPECT_TRUE(client.connected());
    client.send(head(path, length, cookie) + body);
    client.shutdownSend();
    return parseAnswer(client.readAll());
  }
  // A command request to B whose Cookie field is `cookie`'s.
  static std::string command(const TpPeer& cookie, const std::string& xml) {
    return "POST /qv_server_info?cmd HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " +
           HTTPTools::cookieHeader(cookie) + "\r\nContent-Length: " + std::to_string(xml.size()) +
           "\r\n\r\n" + xml;
  }
  // The same, sent and answered on a thread of its own while the test runs B's main loop, for
  // requests whose answer waits on that loop.
  Answer commandOnThread(const TpPeer& cookie, const std::string& xml,
                         const char* from = nullptr) {
    // The request text and the port are worked out before the thread starts, so the thread uses no
    // state of the fixture while the main loop runs.
    const std::string text = command(cookie, xml);
    const uint16_t port = b_->server->port();
    auto answer = std::async(std::launch::async, [text, port, from] {
      LoopbackClient client(port, from);
      client.send(text);
      client.shutdownSend();
      return parseAnswer(client.readAll(60000));
    });
    // Asking with a wait of zero checks the future without blocking, so the loop keeps turning and
    // can do the work the answer depends on.
    EXPECT_TRUE(waitFor(
        *loop_,
        [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 60));
    // If the wait above ran out, this still blocks until the client has finished reading.
    return answer.get();
  }
  // at() throws when the batch has fewer files, so a missing file fails the test rather than
  // reading past the end.
  std::shared_ptr<TpFile> received(size_t n) const { return b_->filesOf(*a_).at(n); }
  // Regular files under the receiver's category folders, temporary ones included.
  size_t filesOnDisk() const {
    // With the error code overloads a missing folder gives the end iterator and a count of zero
    // instead of an exception.
    size_t count = 0;
    std::error_code ec;
    for (auto it =
             std::filesystem::recursive_directory_iterator(b_->files->spiderPath() + "Home", ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      count += it->is_regular_file();
    }
    return count;
  }
};

TEST_F(IncomingUploadTest, EachOutcomeHasItsAnswerAndOnlyAWholeFileLands) {
  struct Case {
    const char* label;
    uint64_t announced;
    uint64_t length;  // Content-Length, all of it sent
    int status;
    const char* body;
    uint32_t fileStatus;
    int32_t error;
  } cases[] = {
      {"exact", 100, 100, 200, "", TpFileStatusDone, 0},
      {"empty", 0, 0, 200, "", TpFileStatusDone, 0},
      {"one byte short", 100, 99, 400, "400", TpFileStatusFailed, TpFileErrorStopped},
      {"one byte over", 100, 101, 400, "400", TpFileStatusFailed, TpFileErrorStopped},
  };
  // All four files are accepted as one batch, so case i is sent as "f<i>.txt" and is found again
  // as received(i).
  std::vector<std::pair<std::string, uint64_t>> items;
  for (size_t i = 0; i < std::size(cases); ++i) {
    items.emplace_back("f" + std::to_string(i) + ".txt", cases[i].announced);
  }
  accept(items);
  // Counts the files that should be on disk so far: 1 after the exact upload, 2 after the empty
  // one, and still 2 after the short and the long one. Comparing it with the disk after each case
  // also shows temporary files left by a failed upload.
  size_t whole = 0;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.label);
    const std::string bytes = pattern(c.length);
    Answer answer = upload("/" + items[i].first, c.length, bytes);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, c.body);
    auto file = received(i);
    EXPECT_EQ(file->mStatus(), c.fileStatus);
    if (c.error) {
      EXPECT_EQ(file->mErrorCode(), c.error);
    }
    const bool landed = std::filesystem::exists(file->mFullLocalPath());
    EXPECT_EQ(landed, c.fileStatus == TpFileStatusDone);
    if (landed) {
      EXPECT_EQ(readFile(file->mFullLocalPath()), bytes);
      ++whole;
    }
    EXPECT_EQ(filesOnDisk(), whole);
  }
  // Failed uploads have to close their files as well as finished ones.
  EXPECT_EQ(b_->executor->openFileCount(), 0u);
}

TEST_F(IncomingUploadTest, UploadsNobodyAcceptedAreStopped) {
  accept({{"a.jpg", 3}});
  // Finishes the batch's one file, so that a later upload of the same name finds nothing waiting.
  EXPECT_EQ(upload("/a.jpg", 3, "abc").status, 200);
  // The body tells the cases apart: a name the batch never had gets a different code from one that
  // was there but is done.
  struct Case {
    const char* path;
    int status;
    const char* body;
  } cases[] = {
      {"/other.jpg", 400, "25611"},  // not in the batch
      {"/a.jpg", 400, "25610"},      // done already: nothing of that name waits
      {"/", 400, "25611"},           // no name at all
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Answer answer = upload(c.path, 3, "xyz");
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, c.body);
  }
  // "xyz" has the same length as the stored "abc", so only the content can show that the finished
  // file was not overwritten.
  EXPECT_EQ(readFile(received(0)->mFullLocalPath()), "abc");
  EXPECT_EQ(filesOnDisk(), 1u);
}

TEST_F(IncomingUploadTest, RequestsWithoutSenderNeedCookies) {
  accept({{"a.jpg", 3}});
  // With no cookie there is no sender to look up, so an upload and a command are both answered
  // 404. The accepted file goes on waiting, and nothing is written for it.
  Answer upload1 = upload("/a.jpg", 3, "abc", false);
  EXPECT_EQ(upload1.status, 404);
  Answer command = upload("/qv_server_info?cmd", 3, "abc", false);
  EXPECT_EQ(command.status, 404);
  EXPECT_EQ(received(0)->mStatus(), TpFileStatusWaiting);
  EXPECT_EQ(filesOnDisk(), 0u);
}

TEST_F(IncomingUploadTest, RefusedDuplicateLeavesTheRunningUploadAlone) {
  // Both files were announced under one name, so an upload of "/a.jpg" has to be matched to one of
  // the two.
  accept({{"a.jpg", 2000}, {"a.jpg", 2000}});
  LoopbackClient first(b_->server->port());
  const std::string firstBytes = pattern(2000, 'f');
  ASSERT_TRUE(first.send(head("/a.jpg", 2000) + firstBytes.substr(0, 1000)));
  // A progress of 1000 proves that B is in the middle of the first file before the second upload
  // begins.
  ASSERT_TRUE(waitFor(*loop_, [&] { return received(0)->mProgress() == 1000; }));

  // A second upload of that name while the first runs: refused, and the one still waiting
  // behind it fails as well.
  Answer second = upload("/a.jpg", 2000, std::string(2000, 'Z'));
  EXPECT_EQ(second.status, 400);
  EXPECT_EQ(second.body, "25640");
  EXPECT_EQ(received(1)->mStatus(), TpFileStatusFailed);
  EXPECT_EQ(received(1)->mErrorCode(), TpFileErrorRejected);
  EXPECT_EQ(received(0)->mStatus(), TpFileStatusTransferring);
  // The unchanged progress shows that none of the second upload's bytes went into the first file;
  // the full comparison at the end confirms it.
  EXPECT_EQ(received(0)->mProgress(), 1000u);

  // The first connection was kept open throughout and just carries on with its second half.
  ASSERT_TRUE(first.send(firstBytes.substr(1000)));
  first.shutdownSend();
  Answer done = parseAnswer(first.readAll());
  EXPECT_EQ(done.status, 200);
  EXPECT_EQ(received(0)->mStatus(), TpFileStatusDone);
  EXPECT_EQ(readFile(received(0)->mFullLocalPath()), firstBytes);
  EXPECT_FALSE(std::filesystem::exists(received(1)->mFullLocalPath()));
}

TEST_F(IncomingUploadTest, ReceiverStopAnswersTheRunningUploadWithItsCode) {
  accept({{"a.jpg", 2000}});
  LoopbackClient client(b_->server->port());
  // Only 500 of 2000 bytes are sent and the sending side stays open, so the transfer cannot end by
  // itself and the answer has to come from the stop.
  ASSERT_TRUE(client.send(head("/a.jpg", 2000) + pattern(500)));
  ASSERT_TRUE(waitFor(*loop_, [&] { return received(0)->mProgress() == 500; }));
  b_->taskOf(*a_)->stopFileTask(received(0));
  Answer answer = parseAnswer(client.readAll());
  EXPECT_EQ(answer.status, 400);
  EXPECT_EQ(answer.body, "25602");
  EXPECT_EQ(received(0)->mStatus(), TpFileStatusFailed);
  EXPECT_EQ(received(0)->mErrorCode(), TpFileErrorStopped);
  // The partial file may be removed a little after the answer has gone out, so this is waited for
  // and not checked at once.
  EXPECT_TRUE(waitFor(*loop_, [&] { return filesOnDisk() == 0; }));
  EXPECT_EQ(b_->listener->sessionCount(), 0u);
}

TEST_F(IncomingUploadTest, ReceiverStopFindsAFileReceivedUnderAFreeName) {
  writeFile(b_->folder("image") + "a.jpg", "earlier");
  accept({{"a.jpg", 2000}});
  // The name is taken on disk, so the file is stored as a(1).jpg while the sender still asks for
  // /a.jpg. The stop has to find the running upload although the two names differ.
  ASSERT_EQ(received(0)->mFullLocalPath(), b_->folder("image") + "a(1).jpg");
  LoopbackClient client(b_->server->port());
  ASSERT_TRUE(client.send(head("/a.jpg", 2000) + pattern(500)));
  ASSERT_TRUE(waitFor(*loop_, [&] { return received(0)->mProgress() == 500; }));
  b_->taskOf(*a_)->stopFileTask(received(0));
  Answer answer = parseAnswer(client.readAll());
  EXPECT_EQ(answer.body, "25602");
  // Stopping the new file must not touch the older one that has the plain name.
  EXPECT_EQ(readFile(b_->folder("image") + "a.jpg"), "earlier");
}

TEST_F(IncomingUploadTest, SenderThatGoesAwayLeavesNothing) {
  accept({{"a.jpg", 2000}});
  {
    // Leaving this block closes the connection after 500 of 2000 bytes.
    LoopbackClient client(b_->server->port());
    ASSERT_TRUE(client.send(head("/a.jpg", 2000) + pattern(500)));
    ASSERT_TRUE(waitFor(*loop_, [&] { return received(0)->mProgress() == 500; }));
  }
  // No client is left to read an answer, so the end shows only in the file's status. It fails with
  // the same error code as a file stopped by the receiver.
  ASSERT_TRUE(waitFor(*loop_, [&] { return received(0)->mStatus() == TpFileStatusFailed; }));
  EXPECT_EQ(received(0)->mErrorCode(), TpFileErrorStopped);
  EXPECT_TRUE(waitFor(*loop_, [&] { return filesOnDisk() == 0; }));
}

TEST_F(IncomingUploadTest, FailedWriteEndsTheFileAsNotWritten) {
  accept({{"big.txt", 300000}});
  // The file-size limit makes a write fail part of the way in, as a full disk would.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // By default this signal ends the process. When it is ignored, the write that passes the limit
  // returns an error that the receiver can handle.
  auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // Only the soft limit is lowered, since a process without privileges could not raise a lowered
  // hard limit again. 300000 bytes against a limit of 100000 make the write fail partway.
  small.rlim_cur = 100000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  Answer answer = upload("/big.txt", 300000, pattern(300000));
  // The limit holds for the whole process, including the test program's own output, so it is put
  // back before the checks.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(answer.status, 400);
  EXPECT_EQ(answer.body, "25610");
  EXPECT_EQ(received(0)->mStatus(), TpFileStatusFailed);
  EXPECT_EQ(received(0)->mErrorCode(), TpFileErrorWriteFailed);
  EXPECT_EQ(filesOnDisk(), 0u);
}

TEST_F(IncomingUploadTest, GetServesCategoryFilesToListedPeersOnly) {
  writeFile(b_->folder("image") + "pic.jpg", "picture");
  // The request gives a bare file name with no folder, though the file lies in the image folder.
  auto get = [&](const std::string& path, const TpDevice& as) {
    LoopbackClient client(b_->server->port());
    client.send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " +
                HTTPTools::cookieHeader(as) + "\r\n\r\n");
    return parseAnswer(client.readAll());
  };
  Answer listed = get("/pic.jpg", *a_->own);
  EXPECT_EQ(listed.status, 200);
  EXPECT_EQ(listed.body, "picture");
  EXPECT_EQ(get("/nothing.jpg", *a_->own).status, 404);
  // A peer that B has not listed gets the same status as a request for a file that does not exist.
  auto stranger = TpPeer::init();
  stranger->mPeerId = "0d0000000004";
  EXPECT_EQ(get("/pic.jpg", *stranger).status, 404);
}

TEST_F(IncomingUploadTest, AnotherHostWithTheSendersCookieGetsNothingAndChangesNothing) {
  // 127.0.0.2 copied A's peer id (as anyone on the network can): its cookie is A's.
  constexpr const char* kForger = "127.0.0.2";
  writeFile(b_->folder("image") + "kept.jpg", "received earlier");
  // The batch covers three situations at once: one file being received, one waiting behind it
  // under the same name, and one waiting under a name of its own.
  accept({{"a.jpg", 2000}, {"a.jpg", 2000}, {"b.jpg", 3}});
  LoopbackClient real(b_->server->port());
  const std::string bytes = pattern(2000, 'r');
  ASSERT_TRUE(real.send(head("/a.jpg", 2000) + bytes.substr(0, 1000)));
  ASSERT_TRUE(waitFor(*loop_, [&] { return received(0)->mProgress() == 1000; }));

  struct Case {
    const char* label;
    const char* path;
  } cases[] = {
      {"a waiting file", "/b.jpg"},
      {"a name being received, with one more waiting", "/a.jpg"},
  };
  // Both cases get the code of a name that was never announced. A's own second upload of a running
  // name would get 25640 and fail the file waiting behind it; from the other host, neither
  // happens.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Answer answer = upload(c.path, 3, "xyz", true, kForger);
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.body, "25611");
  }
  auto get = [&](const char* from) {
    LoopbackClient client(b_->server->port(), from);
    client.send("GET /kept.jpg HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " +
                HTTPTools::cookieHeader(*a_->own) + "\r\n\r\n");
    return parseAnswer(client.readAll());
  };
  // The same cookie gets this file at the end of the test from A's own address, so the refusal
  // rests on the address alone.
  EXPECT_EQ(get(kForger).status, 404);

  // Nothing of A's batch moved, and A itself still gets all of it.
  EXPECT_EQ(received(0)->mStatus(), TpFileStatusTransferring);
  EXPECT_EQ(received(1)->mStatus(), TpFileStatusWaiting);
  EXPECT_EQ(received(2)->mStatus(), TpFileStatusWaiting);
  ASSERT_TRUE(real.send(bytes.substr(1000)));
  real.shutdownSend();
  EXPECT_EQ(parseAnswer(real.readAll()).status, 200);
  // Goes to the second a.jpg, which was still waiting. It is sent after the first has finished,
  // because an upload of a name still being received is refused.
  EXPECT_EQ(upload("/a.jpg", 2000, bytes).status, 200);
  EXPECT_EQ(upload("/b.jpg", 3, "abc").status, 200);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(received(i)->mStatus(), TpFileStatusDone) << i;
  EXPECT_EQ(readFile(received(2)->mFullLocalPath()), "abc");
  Answer own = get(nullptr);
  EXPECT_EQ(own.status, 200);
  EXPECT_EQ(own.body, "received earlier");
}

TEST_F(IncomingUploadTest, CardRequestStoresAnAvatarOnlyForTheListedPeerAtItsOwnAddress) {
  const std::string picture = pattern(500, 'i');
  // Puts the id under test into both the card and the icon data, and builds the cookie from that
  // same card, so the two never disagree.
  auto ask = [&](const std::string& peerId, const char* from) {
    auto card = a_->card();
    card->mPeerId = peerId;
    const std::string xml = TpActionParser::xmlStringFromDevice(
        *card, true, TpActionParser::OwnIcon{peerId, HTTPTools::base64StringFromData(picture)});
    LoopbackClient client(b_->server->port(), from);
    client.send(command(*card, xml));
    client.shutdownSend();
    return parseAnswer(client.readAll());
  };
  const std::string stranger = "0d0000000004";
  struct Case {
    const char* label;
    std::string peerId;
    const char* from;
    bool stored;
  } cases[] = {
      {"another host naming a listed peer", a_->own->mPeerId.value(), "127.0.0.2", false},
      {"the device's own id", b_->own->mPeerId.value(), "127.0.0.1", false},
      {"a peer nobody listed", stranger, "127.0.0.1", false},
      {"the listed peer from its own address", a_->own->mPeerId.value(), "127.0.0.1", true},
  };
  // The first and last cases use the same peer id and differ just in the address they come from.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string avatar = *b_->files->getAvatarPath(c.peerId);
    // Clears the picture before each case, so that one left from earlier cannot pass for a stored
    // one. Removing a file that is not there is no error.
    std::filesystem::remove(avatar);
    // The card is answered either way; only the picture is kept or not.
    EXPECT_EQ(ask(c.peerId, c.from).status, 200);
    EXPECT_EQ(std::filesystem::exists(avatar), c.stored);
    if (c.stored) {
      EXPECT_EQ(readFile(avatar), picture);
    }
  }
}

// A send request's cookie may name any address and any peer id: the sender is reached at the
// address it connected from, and a listed peer's id from another address is refused unasked.
TEST_F(IncomingUploadTest, SendRequestSenderIsReachedAtItsConnectionsAddress) {
  auto request = [&](const TpPeer& cookie, const char* from) {
    // An accepted request is answered only after B's main loop has dealt with it, so the client
    // runs on a thread of its own.
    return commandOnThread(cookie, *TpActionParser::xmlSendFileFromFilePaths({"a.jpg"}, {1}), from);
  };

  auto impostor = a_->card();
  impostor->mIp = "127.0.0.2";
  // Cookie and connection agree on the address here, but the id belongs to a peer listed at
  // another one. B refuses without asking its policy and without making a task.
  EXPECT_EQ(request(*impostor, "127.0.0.2").status, 400);
  EXPECT_TRUE(b_->policy->asked.empty());
  EXPECT_EQ(b_->taskOf(*a_), nullptr);

  auto elsewhere = a_->card();
  elsewhere->mIp = "10.9.9.9";  // a third host
  // The connection comes from A's real address and only the cookie names a third host, so the
  // request goes through and the cookie's address is ignored.
  EXPECT_EQ(request(*elsewhere, "127.0.0.1").status, 200);
  ASSERT_EQ(b_->policy->asked.size(), 1u);
  auto task = b_->taskOf(*a_);
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(task->mDevice()->getIp(), "127.0.0.1");
}

TEST_F(IncomingUploadTest, BatchOfTenThousandOfOneNameIsNamedAndALargerOneRefusedUnasked) {
  // A's send request of `count` files that are all called "a.jpg", answered on a thread of its
  // own while the test runs the receiver's main loop.
  auto request = [&](size_t count) {
    const auto xml = TpActionParser::xmlSendFileFromFilePaths(
        std::vector<std::string>(count, "a.jpg"), std::vector<uint64_t>(count, 1));
    return commandOnThread(*a_->own, *xml);
  };

  // The batch that is one too large goes first, while nothing has been accepted yet, so the empty
  // lists below can only be due to the refusal.
  EXPECT_EQ(request(TpActionExecutor::kMaxBatchFiles + 1).status, 400);
  EXPECT_TRUE(b_->policy->asked.empty());
  EXPECT_TRUE(b_->filesOf(*a_).empty());

  EXPECT_EQ(request(TpActionExecutor::kMaxBatchFiles).status, 200);
  ASSERT_EQ(b_->policy->asked.size(), 1u);
  auto files = b_->filesOf(*a_);
  ASSERT_EQ(files.size(), TpActionExecutor::kMaxBatchFiles);
  // The first file keeps the plain name and file n gets the number n, so in a batch of ten
  // thousand the last is a(9999).jpg.
  EXPECT_EQ(files[0]->mFullLocalPath(), b_->folder("image") + "a.jpg");
  for (size_t n = 1; n < files.size(); ++n) {
    // ASSERT stops at the first wrong name, where EXPECT could print thousands of failures.
    ASSERT_EQ(files[n]->mFullLocalPath(), b_->folder("image") + "a(" + std::to_string(n) + ").jpg");
  }
}

// Stands in for a client's connection and records the codes it is answered with, in order.
// Returning true reports each answer as delivered, and the second argument is ignored.
class FakeConnection : public ITpConnection {
 public:
  bool responseToConntectionWithCode(int32_t code, const std::optional<std::string>&) override {
    codes.push_back(code);
    return true;
  }
  std::vector<int32_t> codes;
};

TEST_F(IncomingUploadTest, CommandWithoutSenderIsABadCommand) {
  auto connection = std::make_shared<FakeConnection>();
  // The executor is called directly with an empty sender, because over HTTP a request without a
  // cookie was answered 404 in an earlier test.
  b_->executor->onRequestCommand("<Request type=\"nothing\"/>", {}, connection);
  // Comparing the whole list also shows that the command was answered exactly once.
  EXPECT_EQ(connection->codes, std::vector<int32_t>{TpStopCodeBadCommand});
}

}  // namespace
}  // namespace tw::test
