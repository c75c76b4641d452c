// HTTPS transfers with libcurl under the library's rules: allowed addresses only, certificates
// and host names verified, redirects few and to HTTPS, time limits, a size cap. Safe from any
// thread; each call uses its own handle.
#ifndef FRESHET_TRANSPORT_H_
#define FRESHET_TRANSPORT_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "feed.h"

namespace freshet {

struct TransferOptions {
  UrlPolicy policy = UrlPolicy::kHttpsOnly;
  uint64_t maxBytes = 0;       // a larger body fails the transfer
  int64_t totalTimeoutMs = 0;  // 0: no limit on the whole transfer (the stall limit still holds)
  std::string userAgent;       // printable ASCII only; anything else is dropped
  std::string caFile;          // tests only: trust these certificates instead of the system's
};

enum class TransferStatus {
  kDone = 1,
  kCancelled,  // a sink or the idle check asked to stop
  kFailed,
};

struct TransferResult {
  TransferStatus status = TransferStatus::kFailed;
  std::string error;  // for a log line: the address and libcurl's text or the HTTP status
};

// Receives each chunk of the body with the announced total (0 while unknown) and the bytes
// received so far, this chunk included. False stops the transfer (cancelled).
using ChunkSink =
    std::function<bool(const char* data, size_t size, uint64_t total, uint64_t soFar)>;
// Asked when libcurl reports progress and no chunk arrived since the last time. False stops the
// transfer (cancelled). May be empty.
using IdleCheck = std::function<bool(uint64_t total, uint64_t soFar)>;

// Fetches `url` (GET) and hands its body to `sink`. Only a final 200 answer counts as done.
TransferResult Fetch(const std::string& url, const TransferOptions& options, const ChunkSink& sink,
                     const IdleCheck& idle);

// Fetches `url` into `body`.
TransferResult FetchText(const std::string& url, const TransferOptions& options, std::string* body);

}  // namespace freshet

#endif  // FRESHET_TRANSPORT_H_
