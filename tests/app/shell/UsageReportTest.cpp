/*
 * Checks how the usage report builds its address and sends it over HTTP. address() puts the
 * fields, a time and a number into one query, or gives nothing; send() makes the request and
 * returns the status, 0 when it cannot connect. The sending tests answer from a second thread,
 * because send() holds its caller until it is done.
 */
#include "app/shell/UsageReport.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace tw {
namespace {

// A space becomes %20 and & becomes %26, so a value cannot begin a new parameter. A version of
// 1000 characters yields no address at all, not a shortened one.
TEST(UsageReport, AddressEncodesItsValuesAndRefusesWhatWouldNotFit) {
  UsageReport::Fields f{"0A1B2C3D4E5F", "1.0", "Linux 6.1 & more"};
  auto url = UsageReport::address("http://127.0.0.1:9", f, 1700000000, 42);
  ASSERT_TRUE(url);
  EXPECT_EQ(*url,
            "http://127.0.0.1:9/?u=zud_base_online&u1=0A1B2C3D4E5F000V&u2=1.0&u3=Linux%206.1%20%26%20"
            "more&u4=10010&u5=25&u6=1700000000&rd=42");
  f.osVersion = std::string(1000, 'x');
  EXPECT_FALSE(UsageReport::address("http://127.0.0.1:9", f, 1, 1));
}

TEST(UsageReport, SendsOneGetWithItsHeaderAndReadsTheStatus) {
  int server = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port was left at 0, so the system picks a free one; getsockname then tells which, for the
  // base address.
  ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(server, reinterpret_cast<sockaddr*>(&addr), &len);
  ::listen(server, 1);
  std::string request;
  std::thread peer([&] {
    int c = ::accept(server, nullptr, nullptr);
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) break;
      request.append(buf, n);
    }
    const char* answer = "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    (void)::write(c, answer, strlen(answer));
    ::close(c);
  });
  std::string base = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  EXPECT_EQ(UsageReport::send(base + "/?u=zud_base_online&rd=1"), 204);
  // The other thread fills request without a lock, so it must have ended before the text is read.
  peer.join();
  ::close(server);
  EXPECT_EQ(request.rfind("GET /?u=zud_base_online&rd=1 HTTP/1.1\r\n", 0), 0u) << request;
  EXPECT_NE(request.find("\r\nContent-Type: text/xml\r\n"), std::string::npos) << request;
  // Nothing listening: status 0, no hang.
  EXPECT_EQ(UsageReport::send(base + "/"), 0);
}

// An answer that never ends: the report reads its bound, keeps the status and lets go, so the
// server's writes fail soon after.
TEST(UsageReport, ReadsAnEndlessAnswerOnlyUpToItsBound) {
  int server = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(server, reinterpret_cast<sockaddr*>(&addr), &len);
  ::listen(server, 1);
  // Bounds the server, so a client that never stops reading makes the test fail and not run on. It
  // equals 4096 chunks of 64 KB.
  constexpr size_t kGiveUp = 256u << 20;
  size_t written = 0;
  std::thread peer([&] {
    int c = ::accept(server, nullptr, nullptr);
    char buf[4096];
    std::string request;
    while (request.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) break;
      request.append(buf, n);
    }
    const std::string head = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";
    (void)::send(c, head.data(), head.size(), MSG_NOSIGNAL);
    const std::string chunk(64 * 1024, 'x');
    while (written < kGiveUp) {
      // MSG_NOSIGNAL turns a write to a closed connection into an error return, where SIGPIPE
      // would end the test program. That error ends this loop.
      ssize_t n = ::send(c, chunk.data(), chunk.size(), MSG_NOSIGNAL);
      if (n <= 0) break;
      written += size_t(n);
    }
    ::close(c);
  });
  std::string base = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  EXPECT_EQ(UsageReport::send(base + "/?u=zud_base_online&rd=1"), 200);
  peer.join();
  ::close(server);
  EXPECT_LT(written, kGiveUp) << "the client stopped reading and closed";
}

}  // namespace
}  // namespace tw
