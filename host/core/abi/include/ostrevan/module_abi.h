/*
 * The boundary between the host and its plug-in modules: the command record, the registration
 * record and the one export every module library provides. A module includes this header and
 * nothing else of the host. Plain C, so that modules may be written in C.
 *
 * Ownership: the sender of a CommandMessage owns the record and everything its fields point to
 * for the duration of the send call. Receivers copy what they keep. Text results that a receiver
 * hands back are heap copies that the sender frees (each command says how).
 *
 * Delivery: a message is delivered only when `command` and `sender` are set; every other
 * pointer field may be null. The receive entry runs on the sending thread, inside the sender's
 * call, and may run on several threads at once. A module may call its send entry from any
 * thread, from inside RegisterModule and from inside its own receive entry.
 *
 * Linking: a module library's own dependent libraries lie beside it and are found through its
 * run-path $ORIGIN (link modules with that run-path). Only RegisterModule is exported.
 *
 * Encodings: `command` is ASCII, `taskId`, `text` and JSON payloads are UTF-8 (NUL-terminated),
 * `wideText` is platform wide text (wchar_t).
 *
 * Layout: field order and integer widths are fixed. On a 32-bit build the record is 104 bytes
 * and the registration 16 bytes with the offsets noted below; pointer and handle fields take the
 * platform's width elsewhere. The 64-bit integer fields are 8-aligned explicitly so that 32-bit
 * x86 (which aligns them to 4 inside structs) keeps the fixed offsets.
 */
#ifndef OSTREVAN_MODULE_ABI_H_
#define OSTREVAN_MODULE_ABI_H_

#include <stdint.h>
#include <wchar.h>

#ifdef __cplusplus
#define OSTREVAN_ALIGN8 alignas(8)
extern "C" {
#else
#define OSTREVAN_ALIGN8 _Alignas(8)
#endif

#if defined(__GNUC__)
#define OSTREVAN_MODULE_EXPORT __attribute__((visibility("default")))
#else
#define OSTREVAN_MODULE_EXPORT
#endif

/* A module instance handle: the handle its library was loaded with. Never dereferenced. */
typedef void* ModuleHandle;
/* A window handle (the host's window object). Never dereferenced by the bus. */
typedef void* WindowHandle;

struct CommandMessage;

/* A send or receive entry: one record pointer, no result. */
typedef void (*CommandEntry)(struct CommandMessage* message);

/* One command, the same record in both directions. Unused fields stay 0. */
typedef struct CommandMessage {
  uint32_t reserved0;                    /*  0 */
  uint32_t reserved1;                    /*  4 */
  const char* taskId;                    /*  8 task the command or result belongs to (UTF-8) */
  uint32_t reserved2;                    /* 12 */
  const char* command;                   /* 16 command name, the routing key (required) */
  const char* text;                      /* 20 text argument or result; the sub-command of module
                                                messages routed by LIBMODULE_PLUGIN_COMMAND_RECEIVE */
  const wchar_t* wideText;               /* 24 wide text argument or result */
  uint32_t reserved3;                    /* 28 */
  OSTREVAN_ALIGN8 int64_t result;        /* 32 integer argument or result */
  void* object;                          /* 40 pointer argument or result */
  uint8_t reserved4[12];                 /* 44 */
  void* payload;                         /* 56 command data (JSON text, JSON value or a record) */
  OSTREVAN_ALIGN8 int64_t payloadLength; /* 64 byte length of a JSON text payload, else 0 */
  WindowHandle window;                   /* 72 window argument or result */
  ModuleHandle sender;                   /* 76 sending party; 0 = never delivered */
  ModuleHandle target; /* 80 0 = broadcast, else the one receiver with this handle */
  uint32_t reserved5;  /* 84 */
  OSTREVAN_ALIGN8 int64_t progressTotal; /* 88 */
  OSTREVAN_ALIGN8 int64_t progressDone;  /* 96 */
} CommandMessage;

/* One registered party. Allocated by the host and never freed. */
typedef struct PluginRegistration {
  CommandEntry sendEntry;    /*  0 the host's send entry; null in the host's own registrations */
  CommandEntry receiveEntry; /*  4 written by the module inside RegisterModule */
  ModuleHandle moduleHandle; /*  8 compared with a message's sender and target */
  uint32_t reserved;         /* 12 written 0 by the host */
} PluginRegistration;

/* The export every module library provides, looked up by the name "RegisterModule". The host
 * calls it once, before delivering any command; the module stores the record pointer and writes
 * its receive entry into it. */
typedef void (*RegisterModuleEntry)(PluginRegistration* registration);

#define OSTREVAN_REGISTER_MODULE_SYMBOL "RegisterModule"

/* Callables a module hands to the host in `object` of a command: the answer of
 * "LIBPLATFORM_COMMAND_OPEN_CONFIRM_MESSAGE" and the link handler of
 * "LIBPLATFORM_COMMAND_OPEN_LINK_ALERT_MESSAGE".
 *
 * Ownership: the module allocates the record with malloc() and fills it; sending the command
 * hands the record to the host, which owns it from then on whatever happens, also when the
 * dialog is never shown (a payload that does not parse, the program shutting down first). The
 * host calls `call` on its user-interface thread (once the program is shutting down, on the
 * thread that gives the record up), never after `release`; then it calls `release(context)`
 * exactly once and frees the record with free(). `call` and `release` may be null; `context` is
 * the module's and never dereferenced by the host.
 *
 * The answer's `call` runs exactly once: `accepted` is 1 when the dialog ended with its first
 * button and 0 otherwise (second button, close button, dialog never shown, shutdown). */
typedef struct OstrevanAnswerCallable {
  void (*call)(void* context, int32_t accepted);
  void (*release)(void* context);
  void* context;
} OstrevanAnswerCallable;

/* The link handler's `call` runs once for each link the user clicks (possibly never) with the
 * link's address as UTF-8, valid during the call; a non-zero result ends the dialog as accepted,
 * 0 keeps it open. */
typedef struct OstrevanLinkCallable {
  int32_t (*call)(void* context, const char* url);
  void (*release)(void* context);
  void* context;
} OstrevanLinkCallable;

/* The progress callback block, passed by pointer in `object` of
 * "LIBPLATFORM_COMMAND_START_PROGRESS" and owned by the sender (the host copies what it needs
 * during the send). `callback` (may be null) is called at most once, on the host's
 * user-interface thread, with the two values, when the user closes the progress dialog before
 * the run finished. `image` (a wxBitmap*, may be null) is copied by the host during the send;
 * the sender may free it as soon as the send returns. */
typedef struct OstrevanProgressBlock {
  void (*callback)(intptr_t firstValue, intptr_t secondValue);
  intptr_t firstValue;
  intptr_t secondValue;
  void* image;
} OstrevanProgressBlock;

#ifdef __cplusplus
}
#endif

#endif /* OSTREVAN_MODULE_ABI_H_ */
