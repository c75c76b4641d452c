// Base of the per-command objects of the backend module.
#ifndef FERNHOOK_MODULE_BASE_H_
#define FERNHOOK_MODULE_BASE_H_

struct sqlite3;

namespace fernhook {

class ModuleBase {
 public:
  virtual ~ModuleBase() = default;
  // Writes one ERROR log record "code:<n> msg:<text>" with the handle's last error.
  virtual void LogSqliteError(sqlite3* db);
};

}  // namespace fernhook

#endif  // FERNHOOK_MODULE_BASE_H_
