/* The update library's header used from plain C: the record layouts on 32-bit and 64-bit
 * platforms, and a list built and released the way a C caller would. Exits 0 on success. */
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "freshet/freshet.h"

#if UINTPTR_MAX == 0xffffffffu
/* Six 32-bit fields. */
_Static_assert(sizeof(LUCheckRequest) == 24, "request size");
_Static_assert(offsetof(LUCheckRequest, version) == 12, "version offset");
_Static_assert(offsetof(LUCheckRequest, productType) == 16, "product type offset");
_Static_assert(offsetof(LUCheckRequest, reserved) == 20, "reserved offset");
_Static_assert(offsetof(LUUpdateData, next) == 20, "next offset");
#else
/* The four strings are pointers. */
_Static_assert(sizeof(LUCheckRequest) == 40, "request size");
_Static_assert(offsetof(LUCheckRequest, version) == 24, "version offset");
_Static_assert(offsetof(LUCheckRequest, productType) == 32, "product type offset");
_Static_assert(offsetof(LUCheckRequest, reserved) == 36, "reserved offset");
_Static_assert(offsetof(LUUpdateData, next) == 40, "next offset");
#endif
_Static_assert(offsetof(LUCheckRequest, brandSite) == 0, "brand site first");
_Static_assert(offsetof(LUUpdateData, version) == 0, "version first");

static char* Copy(const char* text) {
  char* copy = malloc(strlen(text) + 1);
  if (copy != NULL)
    strcpy(copy, text);
  return copy;
}

int main(void) {
  /* The codes the update service tells apart. */
  if (LU_CHECK_FOUND != 0 || LU_CHECK_UP_TO_DATE != 5 || LU_DOWNLOAD_DONE != 0 ||
      LU_DOWNLOAD_CANCELLED != 1 || LU_PROGRESS_CONTINUE != 0 || LU_PROGRESS_CANCEL != -2)
    return 1;
  /* A list of two entries, one with a description, released whole (leaks show under ASan). */
  LUUpdateData* second = calloc(1, sizeof(LUUpdateData));
  LUUpdateData* first = calloc(1, sizeof(LUUpdateData));
  LUDescription* line = calloc(1, sizeof(LUDescription));
  if (first == NULL || second == NULL || line == NULL)
    return 2;
  line->text = Copy("notes");
  first->version = Copy("2.1.0");
  first->localPath = Copy("/tmp/x");
  first->descriptions = line;
  first->next = second;
  second->signatureUrl = Copy("https://updates.example/s.sig");
  LUFreeLUUpdateData(first);
  LUFreeLUUpdateData(NULL);
  /* Nothing to check without a request. */
  LUUpdateData* list = first;
  if (LUCheckForUpdate(&list, NULL) != LU_ERROR_ARGUMENT || list != NULL)
    return 3;
  return 0;
}
