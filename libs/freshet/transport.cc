/*
 * Runs one GET with libcurl under fixed limits and streams the body to a caller's sink. Fetch
 * checks the address policy and builds a fresh easy handle. It points both callbacks at a Transfer
 * on its own stack, then blocks in curl_easy_perform. OnWrite counts bytes against the cap and
 * forwards each chunk, and OnProgress asks the idle check only when no chunk came since its last
 * call. Both record why they stopped libcurl in flags that Fetch reads before the result code, so
 * a cancellation or an oversize body is not reported as libcurl's generic error.
 */
#include "transport.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace freshet {

namespace {

constexpr long kConnectTimeoutMs = 15000;
// A transfer that moves less than one byte per second for 30 seconds has stalled.
constexpr long kLowSpeedBytesPerSecond = 1;
constexpr long kLowSpeedSeconds = 30;
constexpr long kMaxRedirects = 3;

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};

// Everything the callbacks need, owned by the stack frame of Fetch.
struct Transfer {
  CURL* easy = nullptr;
  const ChunkSink* sink = nullptr;
  const IdleCheck* idle = nullptr;
  uint64_t maxBytes = 0;
  uint64_t received = 0;
  // Set by every accepted chunk and cleared by the next progress call, so a progress call that
  // finds it false means nothing arrived in between.
  bool chunkSinceProgress = false;
  bool cancelled = false;
  bool tooLarge = false;
};

// libcurl reports -1 while no Content-Length is known; that and a failed query both become 0, the
// sinks' "unknown".
uint64_t AnnouncedTotal(CURL* easy) {
  curl_off_t length = -1;
  if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK ||
      length < 0)
    return 0;
  return static_cast<uint64_t>(length);
}

size_t OnWrite(char* data, size_t size, size_t count, void* context) {
  auto* transfer = static_cast<Transfer*>(context);
  const size_t bytes = size * count;
  // received never exceeds maxBytes, because this check keeps it so, and the subtraction cannot
  // wrap. With maxBytes 100 and received 90, a 20-byte chunk is refused and a 10-byte one is
  // taken.
  if (bytes > transfer->maxBytes - transfer->received) {
    transfer->tooLarge = true;
    return 0;  // anything but `bytes` makes libcurl stop with CURLE_WRITE_ERROR
  }
  // Counted before the sink runs, so soFar includes this chunk.
  transfer->received += bytes;
  transfer->chunkSinceProgress = true;
  if (!(*transfer->sink)(data, bytes, AnnouncedTotal(transfer->easy), transfer->received)) {
    transfer->cancelled = true;
    return 0;
  }
  return bytes;
}

// libcurl calls this often while data flows and about once a second while it does not; only the
// quiet calls go to the idle check, so that a stalled server cannot delay a cancellation.
int OnProgress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* transfer = static_cast<Transfer*>(context);
  if (transfer->chunkSinceProgress) {
    transfer->chunkSinceProgress = false;
    return 0;
  }
  // An empty IdleCheck tests false here, so without one this callback never cancels. A non-zero
  // return makes libcurl abort the transfer.
  if (*transfer->idle && !(*transfer->idle)(AnnouncedTotal(transfer->easy), transfer->received)) {
    transfer->cancelled = true;
    return 1;
  }
  return 0;
}

std::string PrintableAscii(const std::string& text) {
  std::string out;
  for (const char c : text) {
    // Bytes from 0x80 up fail this test whether char is signed or not, so "Agent\r\n" becomes
    // "Agent" and the header stays one line.
    if (c >= 0x20 && c < 0x7f)
      out += c;
  }
  return out;
}

void InitializeCurlOnce() {
  static std::once_flag once;
  // call_once makes concurrent first calls from worker threads wait for a single curl_global_init.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

TransferResult Fetch(const std::string& url, const TransferOptions& options, const ChunkSink& sink,
                     const IdleCheck& idle) {
  TransferResult result;
  // Checked before any handle exists; a refused address returns the default kFailed status with
  // only the error text.
  if (!IsAllowedUrl(url, options.policy)) {
    result.error = "address not allowed: " + url;
    return result;
  }
  InitializeCurlOnce();
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (easy == nullptr) {
    result.error = "libcurl could not make a handle";
    return result;
  }
  Transfer transfer;
  transfer.easy = easy.get();
  transfer.sink = &sink;
  transfer.idle = &idle;
  transfer.maxBytes = options.maxBytes;
  // Zeroed so that its first byte stays '\0' when libcurl writes no message, which the failure
  // text below tests.
  char errorText[CURL_ERROR_SIZE] = {};
  const std::string userAgent = PrintableAscii(options.userAgent);
  CURL* e = easy.get();
  // The loopback exception is the only way plain HTTP gets in, and only for the first address:
  // a redirect must lead to HTTPS in every mode.
  const char* protocols = options.policy == UrlPolicy::kHttpsOnly ? "https" : "https,http";
  // The && chain stops at the first option libcurl refuses. MAXFILESIZE_LARGE lets libcurl refuse
  // an announced length over the cap before any chunk, and FAILONERROR turns answers of 400 and up
  // into errors.
  const bool setUp =
      curl_easy_setopt(e, CURLOPT_URL, url.c_str()) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, protocols) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirects) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)) ==
          CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytesPerSecond) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(options.totalTimeoutMs)) ==
          CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.maxBytes)) ==
          CURLE_OK &&
      // Worker threads: no signals for time-outs.
      curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_FAILONERROR, 1L) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_USERAGENT, userAgent.c_str()) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorText) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, OnWrite) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, OnProgress) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_XFERINFODATA, &transfer) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
  // The test certificate file is set only after every other option succeeded; a refusal here gets
  // its own message.
  if (setUp && !options.caFile.empty() &&
      curl_easy_setopt(e, CURLOPT_CAINFO, options.caFile.c_str()) != CURLE_OK) {
    result.error = "libcurl refused the certificate file " + options.caFile;
    return result;
  }
  if (!setUp) {
    result.error = "libcurl refused the transfer settings for " + url;
    return result;
  }
  const CURLcode code = curl_easy_perform(e);
  // Checked first: a sink or idle check that said stop makes libcurl fail with a write or abort
  // code, which is not an error to report.
  if (transfer.cancelled) {
    result.status = TransferStatus::kCancelled;
    return result;
  }
  // There are two routes to the cap: OnWrite's count as chunks pass it, and
  // CURLE_FILESIZE_EXCEEDED when the announced length is already too large.
  if (transfer.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
    result.error = url + ": larger than " + std::to_string(options.maxBytes) + " bytes";
    return result;
  }
  if (code != CURLE_OK) {
    result.error = url + ": " + (errorText[0] != '\0' ? errorText : curl_easy_strerror(code));
    return result;
  }
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  // FAILONERROR already failed 400 and up; this turns away the remaining answers other than 200,
  // such as 204.
  if (status != 200) {
    result.error = url + ": HTTP status " + std::to_string(status);
    return result;
  }
  result.status = TransferStatus::kDone;
  return result;
}

TransferResult FetchText(const std::string& url, const TransferOptions& options,
                         std::string* body) {
  // Cleared first so only this attempt's bytes are left. The sink never stops the transfer and the
  // empty IdleCheck never cancels, so neither callback cancels and FetchText never returns
  // kCancelled.
  body->clear();
  return Fetch(
      url, options,
      [body](const char* data, size_t size, uint64_t, uint64_t) {
        body->append(data, size);
        return true;
      },
      IdleCheck());
}

}  // namespace freshet
