// Export marker of the base library: symbols are hidden unless marked.
#ifndef MARROW_EXPORT_H_
#define MARROW_EXPORT_H_

#if defined(__GNUC__)
#define MARROW_API __attribute__((visibility("default")))
#else
#define MARROW_API
#endif

#endif  // MARROW_EXPORT_H_
