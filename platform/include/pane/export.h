// Export marker of the view library: symbols are hidden unless marked.
#ifndef PANE_EXPORT_H_
#define PANE_EXPORT_H_

#if defined(__GNUC__)
#define PANE_API __attribute__((visibility("default")))
#else
#define PANE_API
#endif

#endif  // PANE_EXPORT_H_
