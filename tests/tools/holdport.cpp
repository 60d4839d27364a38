// Test tool: listens on a TCP port, as another program of the till may before ours starts, until
// the tool is ended.
//   holdport ADDRESS PORT   listens on the IPv4 ADDRESS and PORT, prints "listening", then waits
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fputs("usage: holdport ADDRESS PORT\n", stderr);
    return 2;
  }
  WSADATA winsock;
  if (::WSAStartup(MAKEWORD(2, 2), &winsock) != 0) return 1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = ::htons(static_cast<u_short>(std::wcstoul(argv[2], nullptr, 10)));
  if (::InetPtonW(AF_INET, argv[1], &address.sin_addr) != 1) {
    std::fputs("holdport: not an IPv4 address\n", stderr);
    return 2;
  }
  const SOCKET listening = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (listening == INVALID_SOCKET || ::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listening, SOMAXCONN) != 0) {
    std::fprintf(stderr, "holdport: cannot listen: %d\n", ::WSAGetLastError());
    return 1;
  }
  std::puts("listening");
  std::fflush(stdout);
  ::Sleep(INFINITE);
  return 0;
}
