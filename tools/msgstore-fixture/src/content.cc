#include "content.h"

#include <array>
#include <cstdio>
#include <string_view>

#include "msgstore_fixture/fixture.h"

namespace msgstore_fixture {
namespace {

struct Civil {
  std::int64_t year;
  int month;
  int day;
  int dayOfYear;  // 0-based
};

// Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's civil_from_days).
Civil CivilFromMillis(std::int64_t millis) {
  std::int64_t days = millis / 86400000;
  if (millis % 86400000 < 0)
    --days;
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  // Day of the year counted from 1 January.
  static constexpr std::array<int, 12> kBefore = {0,   31,  59,  90,  120, 151,
                                                  181, 212, 243, 273, 304, 334};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const int dayOfYear =
      kBefore[static_cast<std::size_t>(month - 1)] + day - 1 + (leap && month > 2 ? 1 : 0);
  return {year, month, day, dayOfYear};
}

template <typename T, std::size_t N>
const T& Pick(Rng& rng, const std::array<T, N>& items) {
  return items[static_cast<std::size_t>(rng.Uniform(0, static_cast<std::int64_t>(N)))];
}

std::string Digits(Rng& rng, int count) {
  std::string out;
  for (int i = 0; i < count; ++i)
    out.push_back(static_cast<char>('0' + rng.Uniform(0, 10)));
  return out;
}

struct Country {
  std::string_view code;
  std::array<std::string_view, 4> prefixes;
  int restDigits;
};

// Mobile ranges of a few countries: country code, national mobile prefixes, remaining digits.
constexpr std::array<Country, 10> kCountries = {{
    {"49", {"151", "160", "176", "152"}, 8},
    {"49", {"171", "157", "162", "179"}, 7},
    {"1", {"212", "415", "617", "305"}, 7},
    {"44", {"7700", "7911", "7400", "7538"}, 6},
    {"33", {"6", "7", "61", "76"}, 8},
    {"34", {"6", "62", "65", "7"}, 8},
    {"39", {"320", "333", "347", "389"}, 7},
    {"91", {"98", "97", "88", "70"}, 8},
    {"55", {"11 9", "21 9", "31 9", "41 9"}, 8},
    {"90", {"530", "532", "541", "555"}, 7},
}};

constexpr std::array<std::string_view, 40> kPhrases = {
    "Are you coming tonight?",
    "On my way",
    "Thanks!",
    "Can you send me the photos from Saturday?",
    "Happy birthday!! 🎉",
    "I'll call you later",
    "Did you see the game yesterday?",
    "Running 10 minutes late, sorry",
    "Sounds good 👍",
    "What time is the meeting tomorrow?",
    "Love you ❤️",
    "haha 😂",
    "ok",
    "Let me check and get back to you",
    "The train is delayed again",
    "Don't forget the keys",
    "Bin gleich da",
    "Kannst du Brot mitbringen?",
    "Schönes Wochenende!",
    "Wir treffen uns um 19 Uhr vor dem Kino",
    "Gute Nacht 😴",
    "Danke dir!",
    "Alles Gute zum Geburtstag 🎂",
    "Übermorgen passt mir besser",
    "¿Qué tal?",
    "Nos vemos mañana",
    "¡Felicidades!",
    "Estoy llegando",
    "Tudo bem?",
    "À demain !",
    "Who is bringing the grill?",
    "Parking is on the left side",
    "Yes",
    "No worries",
    "I sent the invoice by mail",
    "Call me when you land ✈️",
    "Grandma says hi",
    "Meeting moved to 3pm",
    "Can't talk now, in a meeting",
    "👍",
};

constexpr std::array<std::string_view, 16> kSubjects = {
    "Family ❤️",          "Familie Schmidt", "Book club",          "Climbing Tuesdays",
    "Wohnung Kastanienallee", "Class of 2012",   "Fußball Mittwoch ⚽", "Office lunch",
    "Trip to Lisbon 🏖️", "Kita Eltern",     "Hausgemeinschaft",   "Running crew",
    "Grupo da família",       "Los primos",      "Band practice 🎸",    "Neighbours",
};

constexpr std::array<std::string_view, 8> kCaptions = {
    "Look at this!",           "From today 📸", "Sunset", "Für dich",
    "Quick video of the kids", "Receipt",         "😍",      "Here you go",
};

struct Document {
  std::string_view base;
  std::string_view extension;
  std::string_view mime;
};

constexpr std::array<Document, 8> kDocuments = {{
    {"Invoice 2023-04", "pdf", "application/pdf"},
    {"Rechnung", "pdf", "application/pdf"},
    {"Mietvertrag", "pdf", "application/pdf"},
    {"Boarding pass", "pdf", "application/pdf"},
    {"CV", "docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"Budget", "xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"Notes", "txt", "text/plain"},
    {"Tickets", "pdf", "application/pdf"},
}};

struct Size {
  std::int64_t width;
  std::int64_t height;
};

constexpr std::array<Size, 8> kImageSizes = {{{1600, 1200},
                                              {1200, 1600},
                                              {1280, 960},
                                              {960, 1280},
                                              {1080, 1920},
                                              {1920, 1080},
                                              {1024, 768},
                                              {4000, 3000}}};
constexpr std::array<Size, 4> kVideoSizes = {{{720, 1280}, {1280, 720}, {480, 848}, {1920, 1080}}};

}  // namespace

std::string DateStamp(std::int64_t millis) {
  const Civil c = CivilFromMillis(millis);
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04lld%02d%02d", static_cast<long long>(c.year), c.month,
                c.day);
  return buffer;
}

std::string WeekStamp(std::int64_t millis) {
  const Civil c = CivilFromMillis(millis);
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04lld%02d", static_cast<long long>(c.year),
                c.dayOfYear / 7 + 1);
  return buffer;
}

std::string Content::PhoneNumber() {
  for (;;) {
    const Country& country = Pick(rng_, kCountries);
    std::string phone(country.code);
    for (char ch : Pick(rng_, country.prefixes)) {
      if (ch != ' ')
        phone.push_back(ch);
    }
    phone += Digits(rng_, country.restDigits);
    if (phones_.insert(phone).second)
      return phone;
  }
}

std::string Content::GroupId(const std::string& creatorPhone, std::int64_t createdMillis) {
  for (;;) {
    std::string id = rng_.Chance(0.6) ? "120363" + Digits(rng_, 12)
                                      : creatorPhone + "-" + std::to_string(createdMillis / 1000);
    if (groupIds_.insert(id).second)
      return id;
    createdMillis += 1000;
  }
}

std::string Content::GroupSubject() {
  return std::string(Pick(rng_, kSubjects));
}

std::string Content::MessageText() {
  const double roll = rng_.Unit();
  std::string text(Pick(rng_, kPhrases));
  if (roll < 0.70)
    return text;
  if (roll < 0.93)
    return text + " " + std::string(Pick(rng_, kPhrases));
  // Several lines, now and then a long message.
  const std::int64_t lines = roll < 0.98 ? rng_.Uniform(2, 4) : rng_.Uniform(5, 12);
  for (std::int64_t i = 1; i < lines; ++i)
    text += "\n" + std::string(Pick(rng_, kPhrases));
  return text;
}

std::string Content::Caption() {
  return std::string(Pick(rng_, kCaptions));
}

std::string Content::NextCounter(const std::string& kind, const std::string& date) {
  const int n = counters_[kind + date]++;
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "WA%04d", n);
  return buffer;
}

MediaFile Content::Media(std::int64_t messageType, std::int64_t millis, bool fromMe) {
  MediaFile f;
  const std::string date = DateStamp(millis);
  const std::string sent = fromMe ? "Sent/" : "";
  switch (messageType) {
    case kMessageVideo: {
      const Size s = Pick(rng_, kVideoSizes);
      f.filePath =
          "Media/WhatsApp Video/" + sent + "VID-" + date + "-" + NextCounter("VID", date) + ".mp4";
      f.mimeType = "video/mp4";
      f.fileLength = rng_.Uniform(400'000, 16'000'000);
      f.width = s.width;
      f.height = s.height;
      f.durationSeconds = rng_.Uniform(2, 180);
      break;
    }
    case kMessageAudio:
      f.filePath = "Media/WhatsApp Voice Notes/" + WeekStamp(millis) + "/PTT-" + date + "-" +
                   NextCounter("PTT", date) + ".opus";
      f.mimeType = "audio/ogg; codecs=opus";
      f.fileLength = rng_.Uniform(4'000, 1'200'000);
      f.durationSeconds = rng_.Uniform(1, 300);
      break;
    case kMessageDocument: {
      const Document& d = Pick(rng_, kDocuments);
      std::string base(d.base);
      const int seen = documentNames_[base]++;
      if (seen > 0)
        base += " (" + std::to_string(seen) + ")";
      f.mediaName = base + "." + std::string(d.extension);
      f.filePath = "Media/WhatsApp Documents/" + sent + f.mediaName;
      f.mimeType = d.mime;
      f.fileLength = rng_.Uniform(2'000, 5'000'000);
      break;
    }
    case kMessageSticker:
      f.filePath = "Media/WhatsApp Stickers/STK-" + date + "-" + NextCounter("STK", date) + ".webp";
      f.mimeType = "image/webp";
      f.fileLength = rng_.Uniform(8'000, 120'000);
      f.width = 512;
      f.height = 512;
      break;
    case kMessageGif:
      f.filePath = "Media/WhatsApp Animated Gifs/" + sent + "VID-" + date + "-" +
                   NextCounter("GIF", date) + ".mp4";
      f.mimeType = "video/mp4";
      f.fileLength = rng_.Uniform(50'000, 2'000'000);
      f.width = 480;
      f.height = 270;
      f.durationSeconds = rng_.Uniform(1, 8);
      break;
    case kMessageImage:
    default: {
      const Size s = Pick(rng_, kImageSizes);
      f.filePath =
          "Media/WhatsApp Images/" + sent + "IMG-" + date + "-" + NextCounter("IMG", date) + ".jpg";
      f.mimeType = "image/jpeg";
      f.fileLength = rng_.Uniform(30'000, 450'000);
      f.width = s.width;
      f.height = s.height;
      break;
    }
  }
  return f;
}

}  // namespace msgstore_fixture
