/* libfreshet: the product's update library. It asks the maker's site whether a newer version
 * exists and downloads the installer of one, verified.
 *
 * Where it looks: the feed "<brand site>/update/feed.json", a JSON document
 *
 *   { "entries": [ { "version": "2.1.0",
 *                    "url": "https://.../installer" (absolute, or relative to the feed),
 *                    "sha256": "<64 hexadecimal digits of the installer>",
 *                    "signature": "<base64 Ed25519 signature of the text
 *                                  <version> LF <the sha256 member>, e.g. "2.1.0\n3a7b...">"
 *                      or "signature_url": "<where that base64 text is>",
 *                    "descriptions": [ "one line of release notes", ... ] }, ... ] }
 *
 * A feed that breaks any of these rules (not JSON, a member missing or of the wrong type, a
 * version that is not dotted digits, a digest that is not 64 hexadecimal digits, neither or both
 * signature members, an address that is not allowed) is refused as a whole: the check fails.
 *
 * Transport: HTTPS only, with the peer's certificate and host name verified; at most 3
 * redirects, each to HTTPS again; connection, stall and (for the feed) total time limits; the
 * feed is at most 1 MiB, an installer at most 256 MiB. Plain HTTP is accepted only to the host
 * 127.0.0.1 and only after LUTestAllowLoopbackHttp(1); LUTestTrustCertificates lets a test's own
 * server certificate in (both switches exist for tests alone).
 *
 * Verification: an installer is kept only when the SHA-256 of the bytes received equals the
 * feed's AND its detached Ed25519 signature of the entry's version and that digest (so an
 * older signed installer offered as a newer version is refused) verifies against the maker's
 * public key, the PEM file <product install folder>/Resources/update-key.pem (the product root
 * of marrow's BASUtilityApp, which tests point at a tree of their own). Otherwise it is deleted and
 * never made executable. This library never runs anything.
 *
 * Text: every string is UTF-8. Ownership: the list that LUCheckForUpdate returns, with every
 * string and description node in it, belongs to the caller and is released, whole, with
 * LUFreeLUUpdateData; the installer file named by an entry's local path, and the private folder
 * holding it, are not deleted by it: the caller removes them once the installer has run.
 * Threads: every function may be called from any thread; checks and downloads may run at the
 * same time on different threads, as long as no entry is used by two calls at once. Failures are
 * logged (glog) once, where they happen. */
#ifndef FRESHET_FRESHET_H_
#define FRESHET_FRESHET_H_

#include <stdint.h>

#if defined(__GNUC__)
#define FRESHET_API __attribute__((visibility("default")))
#else
#define FRESHET_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Results of LUCheckForUpdate and LUDownloadUpdate. 0 means success for both; every negative
 * value is a failure, and callers that only tell success from failure may treat them alike. */
enum {
  LU_CHECK_FOUND = 0,        /* newer entries found, the list is filled */
  LU_CHECK_UP_TO_DATE = 5,   /* the feed offers nothing newer than the request's version */
  LU_DOWNLOAD_DONE = 0,      /* installer stored and verified, the entry's local path set */
  LU_DOWNLOAD_CANCELLED = 1, /* the progress callback answered LU_PROGRESS_CANCEL */
  LU_ERROR_ARGUMENT = -1,    /* a null or unusable argument (no site, a version not dotted) */
  LU_ERROR_NETWORK = -3,     /* address not allowed, unreachable, TLS, HTTP status, size cap */
  LU_ERROR_FEED = -4,        /* the feed (or a signature text) is malformed */
  LU_ERROR_VERIFY = -5,      /* digest or signature mismatch: the installer was deleted */
  LU_ERROR_KEY = -6,         /* the maker's public key is missing or not an Ed25519 key */
  LU_ERROR_STORAGE = -7,     /* the private folder or the file could not be made or written */
  LU_ERROR_INTERNAL = -8     /* out of memory or an unexpected library failure */
};

/* What the progress callback answers. */
enum { LU_PROGRESS_CONTINUE = 0, LU_PROGRESS_CANCEL = -2 };

/* The check request: six fields in this order. On 32-bit platforms each is 32 bits wide; on
 * 64-bit ones the four strings are pointers (8 bytes each, 40 bytes in all). The strings are
 * only read, and only during the call. */
typedef struct LUCheckRequest {
  const char* brandSite;   /* "https://..."; the feed is brandSite + "/update/feed.json" */
  const char* brandName;   /* "Tarvolin" (sent in the User-Agent) */
  const char* productName; /* "Tarvolin Ostrevan" (sent in the User-Agent) */
  const char* version;     /* the running version, dotted digits: "2.0.26" */
  int32_t productType;     /* the product type setting; not used for the choice of entries */
  int32_t reserved;        /* 0 */
} LUCheckRequest;

/* One line of release notes. */
typedef struct LUDescription {
  char* text;
  struct LUDescription* next; /* null at the end */
} LUDescription;

/* One offered version. Every string is owned by the list (malloc'ed). */
typedef struct LUUpdateData {
  char* version;               /* dotted digits */
  char* remotePath;            /* absolute address of the installer */
  char* localPath;             /* null until LUDownloadUpdate stored the installer */
  char* checksum;              /* lower-case hexadecimal SHA-256 of the installer */
  LUDescription* descriptions; /* in feed order; null when there are none */
  struct LUUpdateData* next;   /* the next older entry; null at the end */
  /* Read by LUDownloadUpdate; exactly one of the two is set. */
  char* signature;    /* base64 Ed25519 signature given in the feed */
  char* signatureUrl; /* absolute address of that base64 text */
} LUUpdateData;

/* Progress of a download, called on the downloading thread after every chunk received (and
 * about once a second while nothing arrives): total bytes (0 while unknown) and bytes so far.
 * Answers LU_PROGRESS_CONTINUE, or LU_PROGRESS_CANCEL to stop the download (any other answer
 * stops it too). */
typedef int32_t (*LUProgressCallback)(void* user, double totalBytes, double soFarBytes);

/* Fetches the feed for `request` and sets *list to the entries newer than request->version
 * (compared number by number: "2.0.10" is newer than "2.0.9"), newest first.
 * Returns LU_CHECK_FOUND with *list set (release it with LUFreeLUUpdateData),
 * LU_CHECK_UP_TO_DATE or a failure, both with *list set to null. */
FRESHET_API int32_t LUCheckForUpdate(LUUpdateData** list, const LUCheckRequest* request);

/* Downloads `entry`'s installer into a new private folder (mode 0700) below the download folder
 * (LUSetDownloadFolder), as a file created exclusively with mode 0600, reporting progress to
 * `callback` (may be null) with `user`. Then checks the SHA-256 and the signature; only when both
 * hold is the file made 0700 (executable by the user) and its path stored in entry->localPath
 * (a previous value is released). Returns LU_DOWNLOAD_DONE, LU_DOWNLOAD_CANCELLED or a failure;
 * on cancellation and failure nothing is left on disk. */
FRESHET_API int32_t LUDownloadUpdate(LUUpdateData* entry, LUProgressCallback callback, void* user);

/* Releases a whole list from LUCheckForUpdate, every node and string. Null is ignored. */
FRESHET_API void LUFreeLUUpdateData(LUUpdateData* list);

/* The folder below which downloads make their private folders (the host passes its temporary
 * product folder); it must exist when a download starts. Null or empty: the platform's
 * temporary folder. The text is copied. */
FRESHET_API void LUSetDownloadFolder(const char* folder);

/* For tests only: non-zero allows plain http:// addresses whose host is exactly 127.0.0.1 (the
 * feed, the installer, the signature; redirects must still go to HTTPS). Off by default; the
 * product never calls it. */
FRESHET_API void LUTestAllowLoopbackHttp(int32_t allow);

/* For tests only: trust the certificates of this PEM file instead of the system's store (a test
 * server's own certificate); host names are still checked. Null or empty restores the system's
 * store. The text is copied. The product never calls it. */
FRESHET_API void LUTestTrustCertificates(const char* pemPath);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* FRESHET_FRESHET_H_ */
