/*
 * Serves a fixed map of pages from a microhttpd daemon on the loopback, at a port the system
 * picks. The constructor starts the daemon with its own map as the handler's data, reads back the
 * bound port, and then writes that port into the pages. The destructor stops the daemon.
 */
#include "tests/gui/page_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <stdexcept>

#include <microhttpd.h>

namespace shell::testing {

namespace {

MHD_Result answer(void* data, MHD_Connection* connection, const char* url, const char*, const char*, const char*,
                  size_t*, void**) {
  const auto& pages = *static_cast<const std::map<std::string, std::string>*>(data);
  auto it = pages.find(url);
  // An unknown path gets an empty body and status 404. The body is copied into the response, so
  // the string need not outlive it.
  const std::string& body = it == pages.end() ? std::string() : it->second;
  MHD_Response* response =
      MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
  MHD_add_response_header(response, "Content-Type", "text/html; charset=utf-8");
  MHD_add_response_header(response, "Cache-Control", "no-store");
  MHD_Result result = MHD_queue_response(connection, it == pages.end() ? MHD_HTTP_NOT_FOUND : MHD_HTTP_OK, response);
  // The queued response keeps its own reference, so it can be released here.
  MHD_destroy_response(response);
  return result;
}

}  // namespace

PageServer::PageServer(std::map<std::string, std::string> pages) : pages_(std::move(pages)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port, which is read back below.
  address.sin_port = 0;
  daemon_ = MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_THREAD_PER_CONNECTION, 0, nullptr, nullptr,
                             &answer, &pages_, MHD_OPTION_SOCK_ADDR, &address, MHD_OPTION_END);
  if (!daemon_) throw std::runtime_error("the test page server did not start");
  port_ = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT)->port;
  // Filled in once the port is known; the server reads the pages only when asked for them.
  for (auto& [path, page] : pages_) {
    // With port 41234, each "{port}" becomes "41234". The digits never contain "{port}", so
    // searching again from the start ends.
    for (std::size_t at; (at = page.find("{port}")) != std::string::npos;) page.replace(at, 6, std::to_string(port_));
  }
}

PageServer::~PageServer() {
  // Stopping happens before pages_ is destroyed, so the handler never reads a destroyed map.
  if (daemon_) MHD_stop_daemon(daemon_);
}

std::string PageServer::url(const std::string& host, const std::string& path) const {
  return "http://" + host + ":" + std::to_string(port_) + path;
}

}  // namespace shell::testing
