/*
 * Writes a SQLite handle's last error code and message to the ERROR log, with an empty message
 * when sqlite3_errmsg gives null.
 */
#include "module_base.h"

#include <glog/logging.h>
#include <sqlite3.h>

namespace fernhook {

void ModuleBase::LogSqliteError(sqlite3* db) {
  const char* text = sqlite3_errmsg(db);
  LOG(ERROR) << "code:" << sqlite3_errcode(db) << " msg:" << (text != nullptr ? text : "");
}

}  // namespace fernhook
