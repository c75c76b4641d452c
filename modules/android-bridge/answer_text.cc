#include "answer_text.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace android_bridge {
namespace {

// The release function handed out with every answer: the blocks come from malloc below.
void ReleaseAnswer(char* text) {
  std::free(text);
}

}  // namespace

std::string ReadText(const TextRecord& record) {
  if (record.text == nullptr)
    return std::string();
  return std::string(record.text, static_cast<size_t>(record.length));
}

void StoreAnswer(TextRecord* record, std::string_view answer) {
  char* copy = static_cast<char*>(std::malloc(answer.size() + 1));
  if (copy == nullptr)
    throw std::bad_alloc();
  if (!answer.empty())
    std::memcpy(copy, answer.data(), answer.size());
  copy[answer.size()] = '\0';
  if (record->release != nullptr)
    record->release(record->text);
  record->text = copy;
  record->length = answer.size();
  record->release = &ReleaseAnswer;
}

}  // namespace android_bridge
