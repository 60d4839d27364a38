#include "http/port_holder_win32.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>

#include <cstring>
#include <vector>

#include "win32/handles.hpp"
#include "win32/text.hpp"

namespace http {
namespace {

// The table of one address family, as the system fills it: asked for its size first, and again
// while it grows in between.
std::vector<unsigned char> listenerTable(ULONG family) {
  std::vector<unsigned char> table;
  DWORD size = 0;
  for (;;) {
    const DWORD result = ::GetExtendedTcpTable(table.empty() ? nullptr : table.data(), &size, FALSE, family,
                                               TCP_TABLE_OWNER_PID_LISTENER, 0);
    if (result == NO_ERROR) return table;
    if (result != ERROR_INSUFFICIENT_BUFFER) return {};
    table.resize(size);
  }
}

std::uint16_t hostPort(DWORD networkOrderPort) { return ::ntohs(static_cast<u_short>(networkOrderPort)); }

void addIpv4Rows(std::vector<ListeningSocket>& rows) {
  const std::vector<unsigned char> bytes = listenerTable(AF_INET);
  if (bytes.empty()) return;
  const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(bytes.data());
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const MIB_TCPROW_OWNER_PID& row = table->table[i];
    rows.push_back({boost::asio::ip::address_v4(::ntohl(row.dwLocalAddr)), hostPort(row.dwLocalPort), row.dwOwningPid});
  }
}

void addIpv6Rows(std::vector<ListeningSocket>& rows) {
  const std::vector<unsigned char> bytes = listenerTable(AF_INET6);
  if (bytes.empty()) return;
  const auto* table = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(bytes.data());
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const MIB_TCP6ROW_OWNER_PID& row = table->table[i];
    boost::asio::ip::address_v6::bytes_type address;
    std::memcpy(address.data(), row.ucLocalAddr, address.size());
    rows.push_back(
        {boost::asio::ip::address_v6(address, row.dwLocalScopeId), hostPort(row.dwLocalPort), row.dwOwningPid});
  }
}

// The full path of the process's executable; empty when the process cannot be opened or read (a
// service of another user, the system itself).
std::string imageOf(unsigned long processId) {
  win32::UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
  if (!process) return {};
  std::wstring path(32768, L'\0');
  DWORD length = static_cast<DWORD>(path.size());
  if (!::QueryFullProcessImageNameW(process.get(), 0, path.data(), &length)) return {};
  return win32::toUtf8(std::wstring_view(path.data(), length));
}

}  // namespace

PortHolder findPortHolder(const ListenFailure& failure) {
  std::vector<ListeningSocket> rows;
  if (failure.dualStack || failure.endpoint.address().is_v4()) addIpv4Rows(rows);
  if (failure.dualStack || failure.endpoint.address().is_v6()) addIpv6Rows(rows);
  const std::optional<unsigned long> processId = listeningProcess(rows, failure.endpoint, failure.dualStack);
  if (!processId) return {};
  if (*processId == 0) return {true, std::nullopt};
  return {true, PortOwner{*processId, imageOf(*processId)}};
}

}  // namespace http
