/*
 * Compile-time checks of the module boundary records, for C and C++ and for 32-bit (the layout
 * shared with separately built modules) and 64-bit builds. Included by a C and a C++ file; the
 * test build also compiles both with -m32.
 */
#ifndef OSTREVAN_CORE_TESTS_MODULE_ABI_LAYOUT_CHECKS_H_
#define OSTREVAN_CORE_TESTS_MODULE_ABI_LAYOUT_CHECKS_H_

#include <stddef.h>
#include <stdint.h>

#include "ostrevan/module_abi.h"

#ifdef __cplusplus
#define ABI_CHECK(condition) static_assert(condition, #condition)
#else
#define ABI_CHECK(condition) _Static_assert(condition, #condition)
#endif

#define ABI_OFFSET(record, field, offset) ABI_CHECK(offsetof(record, field) == (offset))
#define ABI_WIDTH(record, field, width) ABI_CHECK(sizeof(((record*)0)->field) == (width))

/* Integer widths are the same on every platform. */
ABI_WIDTH(CommandMessage, reserved0, 4);
ABI_WIDTH(CommandMessage, reserved1, 4);
ABI_WIDTH(CommandMessage, reserved2, 4);
ABI_WIDTH(CommandMessage, reserved3, 4);
ABI_WIDTH(CommandMessage, result, 8);
ABI_WIDTH(CommandMessage, reserved4, 12);
ABI_WIDTH(CommandMessage, payloadLength, 8);
ABI_WIDTH(CommandMessage, reserved5, 4);
ABI_WIDTH(CommandMessage, progressTotal, 8);
ABI_WIDTH(CommandMessage, progressDone, 8);
ABI_WIDTH(PluginRegistration, reserved, 4);

#if UINTPTR_MAX == 0xFFFFFFFFu
/* The fixed 32-bit layout. */
ABI_CHECK(sizeof(CommandMessage) == 104);
ABI_OFFSET(CommandMessage, reserved0, 0);
ABI_OFFSET(CommandMessage, reserved1, 4);
ABI_OFFSET(CommandMessage, taskId, 8);
ABI_OFFSET(CommandMessage, reserved2, 12);
ABI_OFFSET(CommandMessage, command, 16);
ABI_OFFSET(CommandMessage, text, 20);
ABI_OFFSET(CommandMessage, wideText, 24);
ABI_OFFSET(CommandMessage, reserved3, 28);
ABI_OFFSET(CommandMessage, result, 32);
ABI_OFFSET(CommandMessage, object, 40);
ABI_OFFSET(CommandMessage, reserved4, 44);
ABI_OFFSET(CommandMessage, payload, 56);
ABI_OFFSET(CommandMessage, payloadLength, 64);
ABI_OFFSET(CommandMessage, window, 72);
ABI_OFFSET(CommandMessage, sender, 76);
ABI_OFFSET(CommandMessage, target, 80);
ABI_OFFSET(CommandMessage, reserved5, 84);
ABI_OFFSET(CommandMessage, progressTotal, 88);
ABI_OFFSET(CommandMessage, progressDone, 96);

ABI_CHECK(sizeof(PluginRegistration) == 16);
ABI_OFFSET(PluginRegistration, sendEntry, 0);
ABI_OFFSET(PluginRegistration, receiveEntry, 4);
ABI_OFFSET(PluginRegistration, moduleHandle, 8);
ABI_OFFSET(PluginRegistration, reserved, 12);
#elif UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
/* 64-bit: the same order, pointers and handles 8 bytes wide and naturally aligned. */
ABI_CHECK(sizeof(CommandMessage) == 152);
ABI_OFFSET(CommandMessage, reserved0, 0);
ABI_OFFSET(CommandMessage, reserved1, 4);
ABI_OFFSET(CommandMessage, taskId, 8);
ABI_OFFSET(CommandMessage, reserved2, 16);
ABI_OFFSET(CommandMessage, command, 24);
ABI_OFFSET(CommandMessage, text, 32);
ABI_OFFSET(CommandMessage, wideText, 40);
ABI_OFFSET(CommandMessage, reserved3, 48);
ABI_OFFSET(CommandMessage, result, 56);
ABI_OFFSET(CommandMessage, object, 64);
ABI_OFFSET(CommandMessage, reserved4, 72);
ABI_OFFSET(CommandMessage, payload, 88);
ABI_OFFSET(CommandMessage, payloadLength, 96);
ABI_OFFSET(CommandMessage, window, 104);
ABI_OFFSET(CommandMessage, sender, 112);
ABI_OFFSET(CommandMessage, target, 120);
ABI_OFFSET(CommandMessage, reserved5, 128);
ABI_OFFSET(CommandMessage, progressTotal, 136);
ABI_OFFSET(CommandMessage, progressDone, 144);

ABI_CHECK(sizeof(PluginRegistration) == 32);
ABI_OFFSET(PluginRegistration, sendEntry, 0);
ABI_OFFSET(PluginRegistration, receiveEntry, 8);
ABI_OFFSET(PluginRegistration, moduleHandle, 16);
ABI_OFFSET(PluginRegistration, reserved, 24);
#else
#error "unexpected pointer width"
#endif

/* The callable records: three pointers, no padding, on every platform. */
ABI_CHECK(sizeof(OstrevanAnswerCallable) == 3 * sizeof(void*));
ABI_OFFSET(OstrevanAnswerCallable, call, 0);
ABI_OFFSET(OstrevanAnswerCallable, release, sizeof(void*));
ABI_OFFSET(OstrevanAnswerCallable, context, 2 * sizeof(void*));
ABI_CHECK(sizeof(OstrevanLinkCallable) == 3 * sizeof(void*));
ABI_OFFSET(OstrevanLinkCallable, call, 0);
ABI_OFFSET(OstrevanLinkCallable, release, sizeof(void*));
ABI_OFFSET(OstrevanLinkCallable, context, 2 * sizeof(void*));

/* The progress block: four pointer-sized fields (16 bytes in the 32-bit layout, 32 in 64-bit). */
ABI_CHECK(sizeof(OstrevanProgressBlock) == 4 * sizeof(void*));
ABI_OFFSET(OstrevanProgressBlock, callback, 0);
ABI_OFFSET(OstrevanProgressBlock, firstValue, sizeof(void*));
ABI_OFFSET(OstrevanProgressBlock, secondValue, 2 * sizeof(void*));
ABI_OFFSET(OstrevanProgressBlock, image, 3 * sizeof(void*));

#endif /* OSTREVAN_CORE_TESTS_MODULE_ABI_LAYOUT_CHECKS_H_ */
