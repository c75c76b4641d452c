// What the decrypter program Varnel prints, as far as its callers read it.
//
// On failure it prints kDecryptionFailedText on standard output and one line on standard error:
// kReasonPrefix followed by the reason for people ("the authentication tag does not match: ...").
// The key never appears in either.
//
// With kCheckKeyOption it only checks the key against the start of the file and answers by its
// exit status: kExitKeyFits, kExitKeyDoesNotFit (wrong key, or the start of the file is damaged),
// kExitCannotCheck (the file cannot be opened or read, or is not a backup), kExitUsage; with
// the reason, on failure, on standard error as above.
//
// With kPhoneKeyOption (`Varnel --phone-key <key-file> <in> <out>`) it decrypts an older crypt14
// or crypt12 backup with the phone's 158-byte key file, answering as a decryption does; a key
// file that cannot be read or is not one exits with kExitUsage.
#ifndef VARNEL_DECRYPTER_OUTPUT_H_
#define VARNEL_DECRYPTER_OUTPUT_H_

namespace varnel {

inline constexpr char kDecryptionFailedText[] = "Decryption not successful";
inline constexpr char kReasonPrefix[] = "Varnel: ";

// Where the program lies, relative to the backend module's folder.
inline constexpr char kProgramRelativePath[] = "Helper/Varnel";

inline constexpr char kCheckKeyOption[] = "--check-key";
inline constexpr char kPhoneKeyOption[] = "--phone-key";
inline constexpr int kExitKeyFits = 0;
inline constexpr int kExitKeyDoesNotFit = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitCannotCheck = 3;

}  // namespace varnel

#endif  // VARNEL_DECRYPTER_OUTPUT_H_
