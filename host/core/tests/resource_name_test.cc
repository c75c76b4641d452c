#include "ostrevan/resource_name.h"

#include <gtest/gtest.h>

#include <string_view>

namespace ostrevan {
namespace {

TEST(ResourceNameTest, OnlyOnePlainFileNameIsAccepted) {
  struct Case {
    std::string_view name;
    bool accepted;
  };
  const Case kCases[] = {
      {.name = "close-normal.png", .accepted = true},
      {.name = "..png", .accepted = true},
      {.name = "...", .accepted = true},
      {.name = "", .accepted = false},
      {.name = ".", .accepted = false},
      {.name = "..", .accepted = false},
      {.name = "../x", .accepted = false},
      {.name = "a/b.png", .accepted = false},
      {.name = "/etc/passwd", .accepted = false},
      {.name = "..\\x", .accepted = false},
      {.name = std::string_view("a.png\0/../x", 11), .accepted = false},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(IsPlainFileName(c.name), c.accepted) << "name: " << c.name;
  }
}

}  // namespace
}  // namespace ostrevan
