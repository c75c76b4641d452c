// The queries the chat export runs against a message database, the one copy of their text: the
// four that read what is sent, and the media-date query.
// The export prepares them (module_chat.cc); the message-store fixture's tests prepare them
// against generated files, so that a schema change that would break the export shows there.
#ifndef FERNHOOK_CHAT_QUERIES_H_
#define FERNHOOK_CHAT_QUERIES_H_

namespace fernhook {

// Media items: every message_media row that names a file.
inline constexpr char kMediaQuery[] =
    "select mm.message_row_id,mm.chat_row_id,mm.file_path,mm.file_length,"
    "mm.media_key_timestamp,mm.width,mm.height,mm.mime_type,mm.media_name,mm.transferred,"
    "mm.media_caption from message_media mm where mm.file_path is not null;";

// Every jid.
inline constexpr char kJidQuery[] = "SELECT _id,user,type,raw_string FROM jid;";

// Chats that are not hidden, with their jid, most recent first. "hidden IS NOT 1" rather than
// "hidden != 1": the latter is NULL, so false, for a chat whose hidden column is NULL, and such a
// chat (not hidden at all) would vanish from the export.
inline constexpr char kChatQuery[] =
    "SELECT c._id, c.jid_row_id, j.type,j.raw_string, c.subject, c.created_timestamp FROM chat "
    "c LEFT JOIN jid j ON c.jid_row_id = j._id WHERE c.hidden IS NOT 1 ORDER BY "
    "c.display_message_sort_id DESC;";

// The messages of one chat, in order; its one parameter is the chat's _id (a 64-bit integer).
inline constexpr char kMessageQuery[] =
    "SELECT m._id,m.text_data,m.from_me,m.status,m.timestamp,m.received_timestamp,"
    "m.message_type ,m.sender_jid_row_id FROM message m WHERE m.chat_row_id = ? ORDER BY "
    "sort_id;";

// The messages that have a media row, for the dates of media items that lack one of their own
// (the media phase goes out before any chat is read). Only these rows are read, each found by
// its row id: the media rows drive the join (CROSS JOIN keeps them the outer loop), and the
// CAST gives the same 64-bit id that the media items are indexed by.
inline constexpr char kMediaMessageQuery[] =
    "SELECT m._id,m.chat_row_id,m.timestamp,m.message_type,m.sort_id FROM message_media mm "
    "CROSS JOIN message m ON m._id = CAST(mm.message_row_id AS INTEGER) WHERE mm.file_path IS "
    "NOT NULL;";

}  // namespace fernhook

#endif  // FERNHOOK_CHAT_QUERIES_H_
