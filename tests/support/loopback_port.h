// A loopback address for a test server whose port is most likely free:
// taken from a socket bound to port 0, then released.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

inline void freeLoopbackPort(sockaddr_in* a) {
  int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(probe, 0);
  *a = sockaddr_in{};
  a->sin_family = AF_INET;
  a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof *a;
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(a), sizeof *a), 0);
  ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(a), &len), 0);
  ::close(probe);
}
