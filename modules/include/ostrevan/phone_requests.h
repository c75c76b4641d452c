/*
 * Payloads of the three requests a module sends to the phone bridge through
 * "LIBMODULE_PLUGIN_COMMAND_RECEIVE" (sub-command in the message's `text`):
 *
 *   "LIBPLATFORM_DO_ADB_COMMAND"           payload: PhoneAdbRequest
 *   "LIBPLATFORM_GET_MOBILE_DISPLAY_NAME"  payload: PhoneAdbRequest (argument empty)
 *   "LIBPLATFORM_EXEC_PROGRAM_COMMAND"     payload: PhoneExecRequest
 *   "LIBPLATFORM_LIST_PHONES"              payload: PhoneListRequest
 *
 * The answering module sets the message's `result` to 1 when the request was carried out and
 * puts the answer text into the record named below; `result` 0 means not answered.
 *
 * Ownership, one rule for every record: whoever put a text into a record and set `release`
 * owns it; the record's holder calls `release(text)` when done with it. The requester fills
 * its records with its own texts and `release` null (it frees them itself). An answerer that
 * writes an answer first calls the record's `release` if it is set, then stores its own block
 * (NUL-terminated, complete, never truncated) with the function that frees it. After the send,
 * the requester reads the answer and calls `release` if set. So answers of any length cross the
 * boundary without either side guessing a buffer size or a heap.
 *
 * Text is UTF-8; `length` counts the bytes before the terminating NUL (answers may hold NUL
 * bytes inside; `length` is authoritative).
 */
#ifndef OSTREVAN_PHONE_REQUESTS_H_
#define OSTREVAN_PHONE_REQUESTS_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*TextRecordRelease)(char* text);

typedef struct TextRecord {
  char* text;                /* NUL-terminated UTF-8, or null for empty */
  uint64_t length;           /* bytes before the NUL */
  TextRecordRelease release; /* frees `text`; null when the requester owns it */
} TextRecord;

/* Adb command: `serial` names the phone; `argument` holds the adb argument text on the way in
 * ("shell getprop ro.product.model") and the command's complete output on the way back. For the
 * display-name request `argument` is empty on the way in and holds the name on the way back. */
typedef struct PhoneAdbRequest {
  TextRecord serial;
  TextRecord argument;
} PhoneAdbRequest;

/* Program run: `commandLine` holds a complete command line (Windows quoting rules) on the way
 * in and the program's output on the way back; `captureOutput` is set to 1 by the requester.
 * `standardInput` is what the program reads on its standard input (then end of input); empty
 * (null text) gives it no input. It is how a secret reaches a program: a command line is
 * visible to every user of the computer while the program runs, standard input is not. The
 * answerer only reads it and never writes it back; `length` is authoritative. The field was
 * added last, so the records before it keep their places; requester and answerer of one
 * product always carry it. */
typedef struct PhoneExecRequest {
  TextRecord commandLine;
  uint8_t captureOutput;
  TextRecord standardInput;
} PhoneExecRequest;

/* The phones adb sees. On the way in `phones` is empty; on the way back it holds a JSON array,
 * one object per phone in adb's order:
 *   {"serial": "...", "state": "device" | "unauthorized" | "offline" | adb's other words,
 *    "name": "..."}
 * "name" is the phone's display name (as LIBPLATFORM_GET_MOBILE_DISPLAY_NAME gives it) for a
 * phone in state "device", the model adb reports for the others, else the serial. An empty
 * array is an answer (no phone attached); not answered when adb could not be run. */
#define OSTREVAN_REQUEST_LIST_PHONES "LIBPLATFORM_LIST_PHONES"

typedef struct PhoneListRequest {
  TextRecord phones;
} PhoneListRequest;

#ifdef __cplusplus
}
#endif

#endif /* OSTREVAN_PHONE_REQUESTS_H_ */
