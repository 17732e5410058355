/*
 * Test helpers that reach a server on the loopback interface in two ways. http_request runs one
 * libcurl transfer and collects the status, lower-cased headers and body through two write
 * callbacks. connect_loopback and raw_exchange open plain TCP sockets instead, so a test can send
 * bytes that no HTTP client would produce. raw_exchange builds on connect_loopback and closes the
 * socket it opened before returning. Failures are reported in band: an error text on HttpResponse,
 * -1 for a socket, and an empty string for an exchange.
 */
#include "tests/unit/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "shell/core/base/curl_handles.h"

namespace pelsor::testing {

namespace {

// Body callback: appends each chunk to the std::string passed as write data. Returning the full
// size * count tells libcurl every byte was taken; any other count makes it abort the transfer.
std::size_t append_body(char* data, std::size_t size, std::size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

// Header callback, called once per header line, including the status line and the closing blank
// line. Neither of those has a colon, so both are skipped.
std::size_t add_header(char* data, std::size_t size, std::size_t count, void* target) {
  std::string line(data, size * count);
  auto colon = line.find(':');
  // A header repeated in one response keeps only its last value, because each line overwrites the
  // map entry.
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    // Names are lower-cased so tests can look up "content-type" whatever case the server wrote;
    // the name itself is not trimmed.
    std::ranges::transform(name, name.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string value = line.substr(colon + 1);
    // Trims leading blanks, then trailing blanks plus the CRLF, so "Content-Length: 12\r\n" gives
    // the value "12". An all-blank value ends up empty.
    value.erase(0, value.find_first_not_of(" \t"));
    value.erase(value.find_last_not_of(" \t\r\n") + 1);
    (*static_cast<std::map<std::string, std::string>*>(target))[name] = value;
  }
  return size * count;
}

}  // namespace

// Performs the transfer synchronously and fills in response. On a libcurl failure, status stays 0
// and error holds libcurl's text, while body and headers keep whatever had arrived.
HttpResponse http_request(std::uint16_t port, const std::string& target, const std::string& method,
                          const std::vector<std::string>& headers) {
  HttpResponse response;
  shell::CurlEasy curl(curl_easy_init());
  std::string url = "http://localhost:" + std::to_string(port) + target;
  // The list must stay alive through curl_easy_perform, which reads it; it lives until the
  // function returns.
  shell::CurlList list;
  for (const auto& header : headers) {
    // curl_slist_append returns the head of the grown list, or null on failure; on failure the
    // header is skipped and the list is kept. Releasing before the reset keeps the reset from
    // freeing nodes that the grown list still links.
    if (curl_slist* grown = curl_slist_append(list.get(), header.c_str())) {
      (void)list.release();  // the list goes on as `grown`, its head
      list.reset(grown);
    }
  }
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  // PATH_AS_IS sends target byte for byte, so tests can send "..", "//" or escaped segments that
  // libcurl would otherwise squash.
  curl_easy_setopt(curl.get(), CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, list.get());
  // A 20-second cap on the whole transfer keeps a hung server from stalling the run. NOSIGNAL
  // stops libcurl from using signals for that timeout, which matters when other threads are
  // running.
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 20L);
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  // HEAD needs NOBODY so libcurl does not wait for a body. Any method other than GET only renames
  // the request method through CUSTOMREQUEST; GET is libcurl's default.
  if (method == "HEAD") {
    curl_easy_setopt(curl.get(), CURLOPT_NOBODY, 1L);
  } else if (method != "GET") {
    curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &append_body);
  // Both write targets live in response, which outlives the perform call.
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &response.body);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, &add_header);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &response.headers);
  CURLcode code = curl_easy_perform(curl.get());
  if (code != CURLE_OK) {
    response.error = curl_easy_strerror(code);
    return response;
  }
  // Read only after success; CURLINFO_RESPONSE_CODE writes a long, which matches status.
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

// Returns a connected, close-on-exec socket that the caller owns and must close, or -1 if socket
// or connect fails.
int connect_loopback(std::uint16_t port, bool ipv6, int receive_buffer) {
  int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Set before connect because the receive window scale is settled in the handshake; a later
  // change could not shrink the window the server is told about.
  if (receive_buffer != 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  // sockaddr_storage is large enough for either family, and length tells connect which one was
  // filled.
  sockaddr_storage address{};
  socklen_t length = 0;
  if (ipv6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
    in6->sin6_family = AF_INET6;
    in6->sin6_addr = in6addr_loopback;
    in6->sin6_port = htons(port);
    length = sizeof(sockaddr_in6);
  } else {
    auto* in = reinterpret_cast<sockaddr_in*>(&address);
    in->sin_family = AF_INET;
    in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    in->sin_port = htons(port);
    length = sizeof(sockaddr_in);
  }
  // On failure the socket is closed here, so the -1 leaves no descriptor behind.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Returns an empty string both when the connection fails and when the server answers nothing.
std::string raw_exchange(std::uint16_t port, const std::string& raw, bool ipv6) {
  int fd = connect_loopback(port, ipv6);
  if (fd < 0) return {};
  std::string received;
  std::size_t sent = 0;
  while (sent < raw.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE that
    // would end the test process.
    ssize_t n = ::send(fd, raw.data() + sent, raw.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the server may close a connection it refuses mid-request
    sent += static_cast<std::size_t>(n);
  }
  // Reading starts only after sending is done or stopped. Each poll waits up to 1000 ms, so the
  // loop ends on a quiet second, on EOF (recv returns 0) or on a read error.
  pollfd waiting{fd, POLLIN, 0};
  char buffer[4096];
  while (::poll(&waiting, 1, 1000) > 0) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    received.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return received;
}

}  // namespace pelsor::testing
