// The exporter's four queries, from the exporter's own header. Tests prepare them against
// generated files so that a schema change that would break the exporter shows up here first.
#ifndef MSGSTORE_FIXTURE_TESTS_EXPORT_SQL_H_
#define MSGSTORE_FIXTURE_TESTS_EXPORT_SQL_H_

#include "fernhook/chat_queries.h"

namespace msgstore_fixture::testing {

using fernhook::kChatQuery;
using fernhook::kJidQuery;
using fernhook::kMediaQuery;
using fernhook::kMessageQuery;

}  // namespace msgstore_fixture::testing

#endif  // MSGSTORE_FIXTURE_TESTS_EXPORT_SQL_H_
