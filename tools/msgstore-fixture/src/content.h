// Realistic-looking values for generated rows: phone numbers, group ids and names, message
// texts and media file names as the phone lays them out.
#ifndef MSGSTORE_FIXTURE_CONTENT_H_
#define MSGSTORE_FIXTURE_CONTENT_H_

#include <cstdint>
#include <map>
#include <string>
#include <unordered_set>

#include "random.h"

namespace msgstore_fixture {

// "YYYYMMDD" of a UTC instant given in milliseconds since 1970.
std::string DateStamp(std::int64_t millis);
// "YYYYWW": the folder the phone files a voice note under (year and week of the year).
std::string WeekStamp(std::int64_t millis);

struct MediaFile {
  std::string filePath;  // relative: "Media/WhatsApp Images/IMG-20240501-WA0003.jpg"
  std::string mimeType;
  std::string mediaName;  // empty when the phone keeps no original name
  std::int64_t fileLength = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::int64_t durationSeconds = 0;
};

// Draws all values from the generator it is given; the same call sequence on a generator in
// the same state gives the same values.
class Content {
 public:
  explicit Content(Rng& rng) : rng_(rng) {}

  // A mobile number in international form without "+", unique within this object.
  std::string PhoneNumber();
  // A group's jid user part: "120363" followed by 12 digits, or the older
  // "<creator phone>-<creation seconds>" form.
  std::string GroupId(const std::string& creatorPhone, std::int64_t createdMillis);
  std::string GroupSubject();
  std::string MessageText();
  std::string Caption();
  // A media file of the given message type (kMessageImage, ...), received or sent at millis.
  MediaFile Media(std::int64_t messageType, std::int64_t millis, bool fromMe);

 private:
  // "WA0003": the phone numbers media files per kind and day.
  std::string NextCounter(const std::string& kind, const std::string& date);

  Rng& rng_;
  std::unordered_set<std::string> phones_;
  std::unordered_set<std::string> groupIds_;
  std::map<std::string, int> counters_;
  std::map<std::string, int> documentNames_;
};

}  // namespace msgstore_fixture

#endif  // MSGSTORE_FIXTURE_CONTENT_H_
