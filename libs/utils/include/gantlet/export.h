// Export marker of the utility library: symbols are hidden unless marked.
#ifndef GANTLET_EXPORT_H_
#define GANTLET_EXPORT_H_

#if defined(__GNUC__)
#define GANTLET_API __attribute__((visibility("default")))
#else
#define GANTLET_API
#endif

#endif  // GANTLET_EXPORT_H_
