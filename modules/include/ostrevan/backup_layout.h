// The layout of a backup folder as the backend makes it and every front end reads it:
//
//   <backup>/Device.json                        the description (device facts, deviceId, key)
//   <backup>/<deviceId>/Databases/              the databases the backup pulled
//       msgstore.db.crypt15, msgstore.db        the message database, encrypted and decrypted
//       wa.db.crypt15, wa.db                    the contacts companion, encrypted and decrypted
//   <backup>/<deviceId>/<media folders>         the media, by the paths the database names
//
// and the stages a backup run reports. The backend, the report library, ostrevan-cli and the
// workspace include this header; constants only (C++17, safe from any thread).
#ifndef OSTREVAN_BACKUP_LAYOUT_H_
#define OSTREVAN_BACKUP_LAYOUT_H_

namespace ostrevan::backup_layout {

// The description file, directly in the backup folder.
inline constexpr char kDescriptionFile[] = "Device.json";
// The description's member naming the device folder, and the one holding the key.
inline constexpr char kMemberDeviceId[] = "deviceId";
inline constexpr char kMemberKey[] = "key";

// The databases' folder inside the device folder.
inline constexpr char kDatabaseFolder[] = "Databases";
// What an encrypted file's name ends with; the decrypted file has the name without it.
inline constexpr char kEncryptedSuffix[] = ".crypt15";
inline constexpr char kEncryptedDatabaseFile[] = "msgstore.db.crypt15";
inline constexpr char kDecryptedDatabaseFile[] = "msgstore.db";
inline constexpr char kEncryptedContactsFile[] = "wa.db.crypt15";
inline constexpr char kDecryptedContactsFile[] = "wa.db";

// The stages a backup run reports before its final answer (1 to kBackupStages).
inline constexpr int kBackupStages = 4;

// adb's word for a phone that is attached and allows debugging, and for the two states a person
// can act on.
inline constexpr char kAdbStateDevice[] = "device";
inline constexpr char kAdbStateUnauthorized[] = "unauthorized";
inline constexpr char kAdbStateOffline[] = "offline";

}  // namespace ostrevan::backup_layout

#endif  // OSTREVAN_BACKUP_LAYOUT_H_
