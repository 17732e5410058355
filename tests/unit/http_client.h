#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace pelsor::testing {

struct HttpResponse {
  long status = 0;
  // Header names in lower case.
  std::map<std::string, std::string> headers;
  std::string body;
  std::string error;  // the transfer's failure, empty when it got an answer
};

// One request to http://localhost:PORT + target with libcurl, which neither decodes the body nor
// tidies the path.
HttpResponse http_request(std::uint16_t port, const std::string& target, const std::string& method = "GET",
                          const std::vector<std::string>& headers = {});

// A connection to 127.0.0.1:PORT (or [::1]:PORT with `ipv6`); -1 when it cannot be made. A
// `receive_buffer` other than 0 keeps the client's window that small, so that the server cannot
// push a large answer out of its hands.
int connect_loopback(std::uint16_t port, bool ipv6 = false, int receive_buffer = 0);

// Writes `raw` to a fresh connection to 127.0.0.1:PORT (or [::1]:PORT) and returns everything the
// server sends until it closes the connection or a second passes without data.
std::string raw_exchange(std::uint16_t port, const std::string& raw, bool ipv6 = false);

}  // namespace pelsor::testing
