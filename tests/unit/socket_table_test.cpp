/*
 * Checks that listening_sockets_in reads text laid out like the Linux /proc/net/tcp table and
 * returns, in table order, the inode column of each row that is listening on the given port and
 * owned by the given user. The header row and a truncated row cause no error and yield nothing.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process.hpp"

namespace vantrel {
namespace {

// Of the socket table, only the listening sockets of the given user on the given port count.
TEST(SocketTable, ListenersOfTheUserOnThePort) {
  // Ports are hex, so 1F90 is 8080 and 1F91 is 8081; state 0A marks a listener and 01 a connected
  // socket. The last column group before the inode is the uid.
  const std::string table =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
      "timeout inode\n"
      "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        "
      "0 101 1 0000000000000000 100 0 0 10 0\n"  // the user's listener
      "   1: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1001        "
      "0 102 1 0000000000000000 100 0 0 10 0\n"  // another user's
      "   2: 00000000:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        "
      "0 103 1 0000000000000000 100 0 0 10 0\n"  // root's
      "   3: 0100007F:1F90 0100007F:C350 01 00000000:00000000 00:00000000 00000000  1000        "
      "0 104 1 0000000000000000 20 4 30 10 -1\n"  // connected, not listening
      "   4: 0100007F:1F91 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        "
      "0 105 1 0000000000000000 100 0 0 10 0\n"  // another port
      "   5: 00000000000000000000000001000000:1F90 00000000000000000000000000000000:0000 0A "
      "00000000:00000000 00:00000000 00000000  1000        0 106 1 0000000000000000 100 0 0 10 "
      "0\n"  // IPv6
      "   6: truncated\n";
  struct Case {
    std::uint16_t port;
    uid_t user;
    std::vector<std::string> inodes;
  };
  // For port 8080 and user 1000, rows 0 and 5 match: the IPv6 row counts as well as the IPv4 one,
  // and row 3 is left out because it is not listening. Port 8082 has no rows, so the result is
  // empty.
  const Case cases[] = {
      {8080, 1000, {"101", "106"}}, {8080, 1001, {"102"}}, {8080, 0, {"103"}},
      {8081, 1000, {"105"}},        {8082, 1000, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(platform::listening_sockets_in(table, c.port, c.user), c.inodes)
        << c.port << " " << c.user;
}

}  // namespace
}  // namespace vantrel
