// What the decrypter program Varnel prints, as far as its callers read it.
//
// On failure it prints kDecryptionFailedText on standard output and one line on standard error:
// kReasonPrefix followed by the reason for people ("the authentication tag does not match: ...").
// The key never appears in either.
#ifndef VARNEL_DECRYPTER_OUTPUT_H_
#define VARNEL_DECRYPTER_OUTPUT_H_

namespace varnel {

inline constexpr char kDecryptionFailedText[] = "Decryption not successful";
inline constexpr char kReasonPrefix[] = "Varnel: ";

}  // namespace varnel

#endif  // VARNEL_DECRYPTER_OUTPUT_H_
