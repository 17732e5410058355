#pragma once

// Fetching an update package and verifying its signature.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "shell/core/base/error.h"
#include "shell/plugins/updater/update_record.h"

namespace shell::updater {

// Called for every chunk of the package with its length and the announced total, if any.
using OnChunk = std::function<void(std::size_t chunk_length, std::optional<std::uint64_t> total)>;
// Called once after the last chunk, before the signature is checked; may block.
using OnFinish = std::function<void()>;

// Requests the package, collects it in memory, verifies its signature and answers the bytes.
Result<std::vector<std::uint8_t>> download(const UpdateRecord& record, const OnChunk& on_chunk,
                                           const OnFinish& on_finish);

}  // namespace shell::updater
