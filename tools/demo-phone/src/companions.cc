// The plain files behind the six companion backups: small SQLite databases with the tables a
// phone keeps (contacts, chat settings, stickers, shop carts), the backup settings as JSON and the
// chat wallpaper as a ZIP archive.
#include "companions.h"

#include <sqlite3.h>

#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "random.h"

namespace demo_phone {
namespace {

namespace fs = std::filesystem;

class Database {
 public:
  explicit Database(const fs::path& path) : path_(path) {
    if (fs::exists(path))
      throw std::runtime_error(path.string() + " already exists");
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) {
      const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
      sqlite3_close(db_);
      throw std::runtime_error("cannot create " + path.string() + ": " + message);
    }
    Exec("BEGIN");
  }
  ~Database() { sqlite3_close(db_); }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  void Exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      const std::string message = error ? error : "unknown error";
      sqlite3_free(error);
      throw std::runtime_error(path_.string() + ": " + message + " in: " + sql);
    }
  }

  // One row: values bound in order; std::nullopt text is NULL.
  using Value = std::variant<std::monostate, std::int64_t, std::string>;
  void Insert(const std::string& sql, const std::vector<Value>& values) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK)
      Fail(sql);
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(raw, sqlite3_finalize);
    for (size_t i = 0; i < values.size(); ++i) {
      const int index = static_cast<int>(i + 1);
      if (const auto* n = std::get_if<std::int64_t>(&values[i])) {
        sqlite3_bind_int64(raw, index, *n);
      } else if (const auto* s = std::get_if<std::string>(&values[i])) {
        sqlite3_bind_text(raw, index, s->c_str(), static_cast<int>(s->size()), SQLITE_TRANSIENT);
      } else {
        sqlite3_bind_null(raw, index);
      }
    }
    if (sqlite3_step(raw) != SQLITE_DONE)
      Fail(sql);
  }

  void Commit() { Exec("COMMIT"); }

 private:
  [[noreturn]] void Fail(const std::string& sql) {
    throw std::runtime_error(path_.string() + ": " + sqlite3_errmsg(db_) + " in: " + sql);
  }

  fs::path path_;
  sqlite3* db_ = nullptr;
};

Database::Value Text(const std::string& s) {
  return s.empty() ? Database::Value{} : Database::Value{s};
}

// "+44 7700 900101" from "447700900101".
std::string FormatNumber(const std::string& digits) {
  if (digits.size() == 12 && digits.rfind("44", 0) == 0)
    return "+44 " + digits.substr(2, 4) + " " + digits.substr(6);
  return "+" + digits;
}

std::string Hex(Rng& rng, size_t bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < bytes; ++i) {
    const auto b = static_cast<unsigned>(rng.Next() & 0xff);
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

void WriteContacts(const fs::path& path, const BuildSummary& summary) {
  Database db(path);
  db.Exec("CREATE TABLE android_metadata (locale TEXT)");
  db.Exec("INSERT INTO android_metadata VALUES ('en_GB')");
  db.Exec(
      "CREATE TABLE wa_contacts (_id INTEGER PRIMARY KEY AUTOINCREMENT, jid TEXT NOT NULL, "
      "is_whatsapp_user BOOLEAN NOT NULL, status TEXT, status_timestamp INTEGER, number TEXT, "
      "raw_contact_id INTEGER, display_name TEXT, phone_type INTEGER, phone_label TEXT, "
      "unseen_msg_count INTEGER, photo_ts INTEGER, thumb_ts INTEGER, photo_id_timestamp INTEGER, "
      "given_name TEXT, family_name TEXT, wa_name TEXT, sort_name TEXT, nickname TEXT, "
      "company TEXT, title TEXT, status_autodownload_disabled INTEGER, keep_timestamp INTEGER, "
      "is_spam_reported INTEGER, is_sidelist_synced BOOLEAN DEFAULT 0, "
      "is_business_synced BOOLEAN DEFAULT 0, disappearing_mode_duration INTEGER, "
      "disappearing_mode_timestamp LONG)");
  db.Exec(
      "CREATE TABLE wa_vnames (_id INTEGER PRIMARY KEY AUTOINCREMENT, jid TEXT NOT NULL UNIQUE, "
      "serial INTEGER, issuer TEXT, expires_date INTEGER, verified_name TEXT, industry TEXT, "
      "city TEXT, country TEXT, verified_level INTEGER, identity_unconfirmed_since INTEGER, "
      "cert_blob BLOB, host_storage INTEGER, actual_actors INTEGER, privacy_mode_ts INTEGER)");
  db.Exec("CREATE INDEX wa_contacts_jid_index ON wa_contacts (jid)");
  const std::string insert =
      "INSERT INTO wa_contacts (jid, is_whatsapp_user, status, status_timestamp, number, "
      "raw_contact_id, display_name, phone_type, phone_label, unseen_msg_count, photo_ts, "
      "thumb_ts, given_name, family_name, wa_name, sort_name, company, "
      "is_business_synced, disappearing_mode_duration) "
      "VALUES (?, 1, ?, ?, ?, ?, ?, ?, ?, 0, 0, 0, ?, ?, ?, ?, ?, ?, 0)";
  std::int64_t rawContact = 1000;
  const std::int64_t statusTime = summary.lastMessageMs - 86400000LL * 40;
  for (const ContactRow& c : summary.contacts) {
    db.Insert(insert, {c.jid, Text(c.about), statusTime, FormatNumber(c.phone), ++rawContact,
                       c.displayName, std::int64_t{2}, std::string("Mobile"), Text(c.givenName),
                       Text(c.familyName), c.givenName.empty() ? c.displayName : c.givenName,
                       c.displayName, c.business ? Database::Value{c.displayName} : Text(""),
                       std::int64_t{c.business ? 1 : 0}});
    if (c.business) {
      db.Insert(
          "INSERT INTO wa_vnames (jid, serial, issuer, verified_name, city, country, "
          "verified_level, host_storage, actual_actors, privacy_mode_ts) "
          "VALUES (?, ?, 'smb:wa', ?, 'London', 'GB', 0, 1, 1, 0)",
          {c.jid, static_cast<std::int64_t>(rawContact * 7919), c.displayName});
    }
  }
  for (const GroupRow& g : summary.groups) {
    db.Insert(
        "INSERT INTO wa_contacts (jid, is_whatsapp_user, display_name, unseen_msg_count, "
        "photo_ts, thumb_ts, disappearing_mode_duration) VALUES (?, 1, ?, 0, 0, 0, 0)",
        {g.jid, g.subject});
  }
  db.Commit();
}

void WriteChatSettings(const fs::path& path, const BuildSummary& summary) {
  Database db(path);
  db.Exec("CREATE TABLE android_metadata (locale TEXT)");
  db.Exec("INSERT INTO android_metadata VALUES ('en_GB')");
  db.Exec(
      "CREATE TABLE settings (_id INTEGER PRIMARY KEY AUTOINCREMENT, jid TEXT UNIQUE, "
      "deleted INTEGER, mute_end INTEGER, muted_notifications INTEGER, "
      "use_custom_notifications INTEGER, message_tone TEXT, message_vibrate TEXT, "
      "message_popup TEXT, message_light TEXT, call_tone TEXT, call_vibrate TEXT, "
      "status_muted INTEGER, pinned INTEGER, pinned_time INTEGER, low_pri_notifications INTEGER, "
      "media_visibility INTEGER, mute_reactions INTEGER)");
  const std::string insert =
      "INSERT INTO settings (jid, deleted, mute_end, muted_notifications, "
      "use_custom_notifications, message_tone, message_vibrate, message_popup, message_light, "
      "status_muted, pinned, pinned_time, low_pri_notifications, media_visibility, "
      "mute_reactions) VALUES (?, 0, ?, ?, ?, ?, '1', '0', 'FFFFFF', 0, ?, ?, 0, 0, ?)";
  auto groupJid = [&](std::string_view key) {
    for (const GroupRow& g : summary.groups) {
      if (g.key == key)
        return g.jid;
    }
    throw std::runtime_error("no group \"" + std::string(key) + "\" for the chat settings");
  };
  const std::int64_t pinnedAt = summary.lastMessageMs - 86400000LL * 300;
  const std::int64_t forever = -1;
  // The family group and Mama pinned; the football group muted for good, the work group's
  // notifications off, the flat with its own tone.
  db.Insert(insert, {groupJid("family"), std::int64_t{0}, std::int64_t{0}, std::int64_t{0},
                     Database::Value{}, std::int64_t{1}, pinnedAt, std::int64_t{0}});
  db.Insert(insert, {std::string("447700900101@s.whatsapp.net"), std::int64_t{0}, std::int64_t{0},
                     std::int64_t{0}, Database::Value{}, std::int64_t{1}, pinnedAt + 60000,
                     std::int64_t{0}});
  db.Insert(insert, {groupJid("rovers"), forever, std::int64_t{1}, std::int64_t{0},
                     Database::Value{}, std::int64_t{0}, Database::Value{}, std::int64_t{1}});
  db.Insert(insert, {groupJid("work"), std::int64_t{0}, std::int64_t{1}, std::int64_t{0},
                     Database::Value{}, std::int64_t{0}, Database::Value{}, std::int64_t{0}});
  db.Insert(insert, {groupJid("flat"), std::int64_t{0}, std::int64_t{0}, std::int64_t{1},
                     std::string("content://media/internal/audio/media/41"), std::int64_t{0},
                     Database::Value{}, std::int64_t{0}});
  db.Commit();
}

void WriteCommerce(const fs::path& path) {
  // The owner never shopped through WhatsApp: the tables exist, empty.
  Database db(path);
  db.Exec("CREATE TABLE android_metadata (locale TEXT)");
  db.Exec("INSERT INTO android_metadata VALUES ('en_GB')");
  db.Exec(
      "CREATE TABLE cart_item (_id INTEGER PRIMARY KEY AUTOINCREMENT, business_jid TEXT NOT NULL, "
      "product_id TEXT NOT NULL, product_name TEXT, price_1000 INTEGER, currency_code TEXT, "
      "quantity INTEGER NOT NULL, added_timestamp INTEGER)");
  db.Exec(
      "CREATE TABLE order_details (_id INTEGER PRIMARY KEY AUTOINCREMENT, message_row_id "
      "INTEGER, order_id TEXT, token TEXT, seller_jid TEXT, total_1000 INTEGER, "
      "currency_code TEXT, status INTEGER)");
  db.Exec("CREATE UNIQUE INDEX cart_item_index ON cart_item (business_jid, product_id)");
  db.Commit();
}

void WriteStickers(const fs::path& path, std::uint64_t seed, std::int64_t lastMessageMs) {
  Database db(path);
  db.Exec("CREATE TABLE android_metadata (locale TEXT)");
  db.Exec("INSERT INTO android_metadata VALUES ('en_GB')");
  db.Exec(
      "CREATE TABLE installed_sticker_packs (installed_id TEXT PRIMARY KEY, installed_name TEXT, "
      "installed_publisher TEXT, installed_size INTEGER, installed_tray_image_preview TEXT, "
      "installed_is_animated_pack INTEGER, installed_is_avatar_pack INTEGER, "
      "installed_timestamp INTEGER)");
  db.Exec(
      "CREATE TABLE stickers (_id INTEGER PRIMARY KEY AUTOINCREMENT, plain_file_hash TEXT "
      "UNIQUE, encrypted_file_hash TEXT, media_key TEXT, mimetype TEXT, height INTEGER, "
      "width INTEGER, direct_path TEXT, emojis TEXT, is_starred INTEGER, pack_id TEXT, "
      "last_used_timestamp INTEGER)");
  struct Pack {
    const char* id;
    const char* name;
    const char* publisher;
    std::vector<const char*> emojis;
  };
  const Pack packs[] = {
      {"com.ostrevan.demo.pals", "Happy Pals", "Demo Studio", {"😀", "😂", "👍", "❤️", "😴"}},
      {"com.ostrevan.demo.football", "Matchday", "Demo Studio", {"⚽", "🏆", "🙌", "😤"}},
  };
  Rng rng(seed);
  std::int64_t installed = lastMessageMs - 86400000LL * 500;
  for (const Pack& pack : packs) {
    const std::string tray = Hex(rng, 32);
    db.Insert("INSERT INTO installed_sticker_packs VALUES (?, ?, ?, ?, ?, 0, 0, ?)",
              {std::string(pack.id), std::string(pack.name), std::string(pack.publisher),
               static_cast<std::int64_t>(18000 * pack.emojis.size()), tray, installed});
    for (const char* emoji : pack.emojis) {
      const std::string hash = Hex(rng, 32);
      db.Insert(
          "INSERT INTO stickers (plain_file_hash, encrypted_file_hash, media_key, mimetype, "
          "height, width, direct_path, emojis, is_starred, pack_id, last_used_timestamp) "
          "VALUES (?, ?, ?, 'image/webp', 512, 512, ?, ?, 0, ?, ?)",
          {hash, Hex(rng, 32), Hex(rng, 32), "/v/t62.15575-24/" + hash.substr(0, 20) + ".enc",
           std::string(emoji), std::string(pack.id), installed + rng.Between(1, 400) * 86400000LL});
    }
    installed += 86400000LL * 120;
  }
  db.Commit();
}

void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out)
    throw std::runtime_error("cannot write " + path.string());
}

void WriteBytes(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out)
    throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

const std::vector<std::string>& CompanionNames() {
  static const std::vector<std::string> names = {
      "backup_settings.json", "chatsettingsbackup.db", "commerce_backup.db", "stickers.db", "wa.db",
      "wallpapers.backup"};
  return names;
}

void WriteCompanions(const fs::path& dir, const BuildSummary& summary, std::uint64_t seed) {
  const std::int64_t backupMs = summary.lastMessageMs + 3 * 3600000LL;
  WriteText(
      dir / "backup_settings.json",
      "{\"version\":1,\"backup_frequency\":\"daily\",\"backup_network\":\"wifi\","
      "\"include_videos\":true,\"end_to_end_encrypted\":true,"
      "\"encryption_key_type\":\"64_digit_key\",\"account_name\":\"jonas.becker@example.com\","
      "\"last_backup_timestamp\":" +
          std::to_string(backupMs) +
          ",\"backup_size_bytes\":" + std::to_string(summary.mediaBytes + 2 * 1024 * 1024) + "}\n");
  WriteChatSettings(dir / "chatsettingsbackup.db", summary);
  WriteCommerce(dir / "commerce_backup.db");
  WriteStickers(dir / "stickers.db", seed, summary.lastMessageMs);
  WriteContacts(dir / "wa.db", summary);
  WriteBytes(dir / "wallpapers.backup",
             ZipStored({{"wallpaper.jpg", PhotoJpeg("sunset", seed ^ 0x77).bytes}}));
}

}  // namespace demo_phone
