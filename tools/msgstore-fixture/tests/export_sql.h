// The exporter's four queries, character for character. Tests prepare them against generated
// files so that a schema change that would break the exporter shows up here first.
#ifndef MSGSTORE_FIXTURE_TESTS_EXPORT_SQL_H_
#define MSGSTORE_FIXTURE_TESTS_EXPORT_SQL_H_

namespace msgstore_fixture::testing {

inline constexpr const char* kMediaQuery =
    "select mm.message_row_id,mm.chat_row_id,mm.file_path,mm.file_length,mm.media_key_timestamp,"
    "mm.width,mm.height,mm.mime_type,mm.media_name,mm.transferred,mm.media_caption from "
    "message_media mm where mm.file_path is not null;";

inline constexpr const char* kJidQuery = "SELECT _id,user,type,raw_string FROM jid;";

inline constexpr const char* kChatQuery =
    "SELECT c._id, c.jid_row_id, j.type,j.raw_string, c.subject, c.created_timestamp FROM chat "
    "c LEFT JOIN jid j ON c.jid_row_id = j._id WHERE c.hidden IS NOT 1 ORDER BY "
    "c.display_message_sort_id DESC;";

inline constexpr const char* kMessageQuery =
    "SELECT m._id,m.text_data,m.from_me,m.status,m.timestamp,m.received_timestamp,"
    "m.message_type ,m.sender_jid_row_id FROM message m WHERE m.chat_row_id = ? ORDER BY "
    "sort_id;";

}  // namespace msgstore_fixture::testing

#endif  // MSGSTORE_FIXTURE_TESTS_EXPORT_SQL_H_
