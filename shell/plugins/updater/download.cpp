/*
 * Downloads an update package into memory and hands it back only once its signature checks out.
 * Headers and the HTTP client come from the record's request settings. The GET reports each body
 * chunk to on_chunk with the announced total, then on_finish runs, then the bytes are verified
 * against the record's signature and public key.
 */
#include "shell/plugins/updater/download.h"

#include <charconv>
#include <string>

#include "shell/plugins/updater/http.h"
#include "shell/plugins/updater/minisign.h"

namespace shell::updater {

namespace {

// Only a plain unsigned decimal announces a total; anything else announces none.
std::optional<std::uint64_t> announced_length(std::optional<std::string_view> text) {
  if (!text || text->empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  // "4096" gives 4096, while "12a", "-1" or a value beyond 64 bits give no total.
  if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
}

std::string failed_status_text(long status) {
  return "`Download request failed with status: " + std::to_string(status) + " " +
         std::string(reason_phrase(status).value_or("<unknown status code>")) + "`";
}

}  // namespace

Result<std::vector<std::uint8_t>> download(const UpdateRecord& record, const OnChunk& on_chunk,
                                           const OnFinish& on_finish) {
  auto headers = request_headers(record.request.headers, k_accept_package);
  if (!headers) return std::unexpected(headers.error());
  auto client = HttpClient::build(record.request);
  if (!client) return std::unexpected(client.error());

  std::vector<std::uint8_t> bytes;
  std::optional<std::uint64_t> total;
  auto head = client->get(
      record.download_url.text, *headers,
      [&](const ResponseHead& h) {
        // A non-2xx head answers false, and the status is checked again after the request, which
        // turns it into the status error.
        if (h.status < 200 || h.status >= 300) return false;
        total = announced_length(h.header("Content-Length"));
        return true;
      },
      [&](std::span<const std::uint8_t> chunk) {
        on_chunk(chunk.size(), total);
        bytes.insert(bytes.end(), chunk.begin(), chunk.end());
      });
  if (!head) return fail(head.error().message);
  if (head->status < 200 || head->status >= 300) return fail(failed_status_text(head->status));

  on_finish();
  auto verified = verify_signature(bytes, record.signature, record.pubkey);
  // When the signature fails, the downloaded bytes are dropped and only the error reaches the
  // caller.
  if (!verified) return std::unexpected(verified.error());
  return bytes;
}

}  // namespace shell::updater
