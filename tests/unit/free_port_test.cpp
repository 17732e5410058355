#include "shell/platform/free_port.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

using shell::platform::find_free_port;

// A socket bound to the unspecified address of one family, held for the life of the object.
class HeldPort {
 public:
  HeldPort(int family, int type, std::uint16_t port) {
    fd_ = ::socket(family, type | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    int on = 1;
    if (family == AF_INET6) ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    sockaddr_storage storage{};
    socklen_t length;
    if (family == AF_INET6) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
      a->sin6_family = AF_INET6;
      a->sin6_addr = in6addr_any;
      a->sin6_port = htons(port);
      length = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in*>(&storage);
      a->sin_family = AF_INET;
      a->sin_addr.s_addr = htonl(INADDR_ANY);
      a->sin_port = htons(port);
      length = sizeof *a;
    }
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&storage), length) == 0 &&
             (type != SOCK_STREAM || ::listen(fd_, 1) == 0);
  }
  HeldPort(const HeldPort&) = delete;
  ~HeldPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool bound() const { return bound_; }

 private:
  int fd_ = -1;
  bool bound_ = false;
};

bool bindable_everywhere(std::uint16_t port) {
  for (int family : {AF_INET6, AF_INET}) {
    for (int type : {SOCK_STREAM, SOCK_DGRAM}) {
      if (!HeldPort(family, type, port).bound()) return false;
    }
  }
  return true;
}

// A port in the finder's random range, past `after`, that nothing holds right now.
std::optional<std::uint16_t> unheld_candidate(std::uint32_t first_offset, std::uint16_t after = 0) {
  for (std::uint32_t offset = first_offset; offset < 10000; offset += 97) {
    auto port = static_cast<std::uint16_t>(15000 + offset);
    if (port > after && bindable_everywhere(port)) return port;
  }
  return std::nullopt;
}

struct Holder {
  const char* name;
  int family;
  int type;
};
constexpr Holder k_holders[] = {{"tcp/ipv6", AF_INET6, SOCK_STREAM},
                                {"tcp/ipv4", AF_INET, SOCK_STREAM},
                                {"udp/ipv6", AF_INET6, SOCK_DGRAM},
                                {"udp/ipv4", AF_INET, SOCK_DGRAM}};

TEST(FreePort, FindsARandomCandidateThatIsFreeEverywhereAndLeavesItFree) {
  auto port = find_free_port();
  ASSERT_TRUE(port);
  EXPECT_GT(*port, 0);
  // Nothing of the finder holds the port afterwards.
  EXPECT_TRUE(bindable_everywhere(*port));

  int draws = 0;
  auto chosen = find_free_port([&] {
    ++draws;
    return static_cast<std::uint32_t>(*port - shell::platform::k_first_candidate_port);
  });
  if (*port >= 15000 && *port < 25000) {
    EXPECT_EQ(chosen, port);
    EXPECT_EQ(draws, 1);
  }
}

// A candidate that anyone holds for TCP or UDP, on either family, is passed over; after ten taken
// candidates the system assigns one.
TEST(FreePort, PassesOverACandidateHeldForAnyProtocolOrFamily) {
  auto candidate = unheld_candidate(4321);
  ASSERT_TRUE(candidate);

  for (const Holder& held : k_holders) {
    HeldPort holder(held.family, held.type, *candidate);
    ASSERT_TRUE(holder.bound()) << held.name;
    int draws = 0;
    auto port = find_free_port([&] {
      ++draws;
      return static_cast<std::uint32_t>(*candidate - 15000);
    });
    ASSERT_TRUE(port) << held.name;
    EXPECT_NE(*port, *candidate) << held.name;
    EXPECT_EQ(draws, 10) << held.name;
    EXPECT_TRUE(bindable_everywhere(*port)) << held.name;
  }
}

// A free preferred port is taken before any draw; a held one (or 0) leaves the usual rule.
TEST(FreePort, TakesAFreePreferredPortFirstAndPassesOverAHeldOne) {
  auto preferred = unheld_candidate(1234);
  ASSERT_TRUE(preferred);
  auto drawn = unheld_candidate(1234, *preferred);
  ASSERT_TRUE(drawn);
  int draws = 0;
  auto draw = [&] {
    ++draws;
    return static_cast<std::uint32_t>(*drawn - 15000);
  };

  EXPECT_EQ(find_free_port(preferred, draw), preferred);
  EXPECT_EQ(draws, 0);
  EXPECT_TRUE(bindable_everywhere(*preferred)) << "the finder holds the preferred port";

  for (const Holder& held : k_holders) {
    HeldPort holder(held.family, held.type, *preferred);
    ASSERT_TRUE(holder.bound()) << held.name;
    draws = 0;
    EXPECT_EQ(find_free_port(preferred, draw), drawn) << held.name;
    EXPECT_EQ(draws, 1) << held.name;
  }
  draws = 0;
  EXPECT_EQ(find_free_port(std::uint16_t{0}, draw), drawn);
  EXPECT_EQ(draws, 1);
}

// The run that served last on the preferred port has ended, yet its side of a connection lingers
// in TIME_WAIT; the loopback server (SO_REUSEADDR) can bind there all the same, so it is chosen.
TEST(FreePort, APreferredPortWithEndedConnectionsLingeringIsStillChosen) {
  auto preferred = unheld_candidate(2345);
  ASSERT_TRUE(preferred);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(*preferred);
  int on = 1;
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  int served = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(served, 0);
  // The server's side closes first, as a program that ends does, and so waits out TIME_WAIT.
  ::close(served);
  ::close(listener);
  char byte;
  EXPECT_EQ(::read(client, &byte, 1), 0);
  ::close(client);

  EXPECT_EQ(find_free_port(preferred, [] { return 0u; }), preferred);
}

}  // namespace
