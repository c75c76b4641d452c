// The plain companion files that a WhatsApp backup keeps beside the message database.
#ifndef DEMO_PHONE_COMPANIONS_H_
#define DEMO_PHONE_COMPANIONS_H_

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "content.h"

namespace demo_phone {

// The companion files' plain names in backup order; the phone keeps each as NAME + ".crypt15".
const std::vector<std::string>& CompanionNames();

// Writes every file of CompanionNames() into `dir` (none may exist yet), consistent with what
// BuildMessageDatabase wrote: wa.db lists the same people and groups. Deterministic for a given
// summary and seed. Throws std::runtime_error naming the file that failed.
void WriteCompanions(const std::filesystem::path& dir, const BuildSummary& summary,
                     std::uint64_t seed);

}  // namespace demo_phone

#endif  // DEMO_PHONE_COMPANIONS_H_
