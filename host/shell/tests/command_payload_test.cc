// The two forms of a command's parameters: JSON text with its length, or a parsed value.
#include "shell/command_payload.h"

#include <gtest/gtest.h>

#include <string>

namespace ostrevan::shell {
namespace {

TEST(CommandPayloadTest, TextWithItsLengthIsParsed) {
  struct Case {
    std::string bytes;
    size_t length;  // the payloadLength sent
    bool object;
    int show;  // the "show" member when it is an object
  };
  const std::string followed = std::string(R"({"show":2})") + "garbage";
  const Case cases[] = {
      {.bytes = R"({"show":1,"message":"hello"})", .length = 28, .object = true, .show = 1},
      {.bytes = R"({"show":0})", .length = 10, .object = true, .show = 0},
      // Only the given bytes count: what follows them in memory is not read.
      {.bytes = followed, .length = 10, .object = true, .show = 2},
      {.bytes = "[1,2]", .length = 5, .object = false, .show = 0},
      {.bytes = "\"text\"", .length = 6, .object = false, .show = 0},
      {.bytes = R"({"show":)", .length = 8, .object = false, .show = 0},
      // A NUL ends the text for the parser, as for a sender that counted its terminator.
      {.bytes = std::string("{\"show\":3}\0{}", 13), .length = 13, .object = true, .show = 3},
      {.bytes = std::string("{\"show\":4}\0", 11), .length = 11, .object = true, .show = 4},
      {.bytes = std::string("{\"sh\0ow\":5}", 12), .length = 12, .object = false, .show = 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    std::string bytes = c.bytes;
    CommandMessage message{};
    message.payload = bytes.data();
    message.payloadLength = static_cast<int64_t>(c.length);
    rapidjson::Document parsed;
    const rapidjson::Value* object = ParametersObject(&message, "TEST", &parsed);
    ASSERT_EQ(object != nullptr, c.object);
    if (object != nullptr) {
      EXPECT_EQ(object, &parsed);
      EXPECT_EQ((*object)["show"].GetInt(), c.show);
    }
  }
}

TEST(CommandPayloadTest, AParsedValueIsReadInPlace) {
  rapidjson::Document sent(rapidjson::kObjectType);
  sent.AddMember("show", 1, sent.GetAllocator());
  CommandMessage message{};
  message.payload = &sent;
  rapidjson::Document parsed;
  EXPECT_EQ(ParametersObject(&message, "TEST", &parsed), &sent);

  rapidjson::Document array(rapidjson::kArrayType);
  message.payload = &array;
  EXPECT_EQ(ParametersObject(&message, "TEST", &parsed), nullptr);

  message.payload = nullptr;
  EXPECT_EQ(ParametersObject(&message, "TEST", &parsed), nullptr);
  // A length without a payload is no payload.
  message.payloadLength = 12;
  EXPECT_EQ(ParametersObject(&message, "TEST", &parsed), nullptr);
}

TEST(CommandPayloadTest, PayloadTextTakesTheLengthOrTheTerminator) {
  std::string bytes = "{\"a\":1}tail";
  CommandMessage message{};
  EXPECT_EQ(PayloadText(&message), "");
  message.payload = bytes.data();
  EXPECT_EQ(PayloadText(&message), bytes);
  message.payloadLength = 7;
  EXPECT_EQ(PayloadText(&message), "{\"a\":1}");
}

}  // namespace
}  // namespace ostrevan::shell
