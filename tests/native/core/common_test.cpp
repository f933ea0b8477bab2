#include <gtest/gtest.h>

#include "common/base64.h"
#include "common/logging.h"

namespace {

TEST(Base64, Rfc4648Vectors) {
  const std::vector<std::pair<std::string, std::string>> vectors = {{"", ""},
                                                                    {"f", "Zg=="},
                                                                    {"fo", "Zm8="},
                                                                    {"foo", "Zm9v"},
                                                                    {"foob", "Zm9vYg=="},
                                                                    {"fooba", "Zm9vYmE="},
                                                                    {"foobar", "Zm9vYmFy"}};
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(nb::base64_encode(plain), encoded);
    EXPECT_EQ(nb::base64_decode(encoded).value(), plain) << encoded;
  }
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  for (std::size_t len = 0; len <= all.size(); len += 37) {
    std::string part = all.substr(0, len);
    EXPECT_EQ(nb::base64_decode(nb::base64_encode(part)).value(), part);
  }
}

TEST(Base64, StrictDecodingRejects) {
  const std::vector<std::string> bad = {
      "Zg",        // no padding
      "Zg=",       // short padding
      "Z===",      // too much padding
      "====",      // padding only
      "Zg==Zg==",  // padding inside
      "Zm9v\n",    // line break
      "Zm 9v",     // blank
      "-_8=",      // URL-safe alphabet
      "Zh==",      // unused bits set
      "Zm9=",      // unused bits set
      "not*base64",
  };
  for (const auto& text : bad) EXPECT_FALSE(nb::base64_decode(text).has_value()) << text;
  EXPECT_EQ(nb::base64_decode("ab!d").error(), "Invalid symbol 33, offset 2.");
}

TEST(LogFilter, LevelsByTarget) {
  using L = spdlog::level::level_enum;
  const std::string commands = "nembrook_desktop_linux::commands";
  const std::string clipboard = "nembrook_desktop_linux::clipboard";
  const std::string x11 = "nembrook_desktop_linux::clipboard::x11";
  struct Case {
    std::string spec, target;
    L expected;
  };
  const std::vector<Case> cases = {
      {"", commands, L::err},
      {"debug", commands, L::debug},
      {"INFO", x11, L::info},
      {"nembrook_desktop_linux::clipboard=debug", x11, L::debug},
      {"nembrook_desktop_linux::clipboard=debug", commands, L::err},
      {"warn,nembrook_desktop_linux::clipboard=info", commands, L::warn},
      {"warn,nembrook_desktop_linux::clipboard=info", x11, L::info},
      {"nembrook_desktop_linux::clipboard=info,warn", x11, L::info},
      {"nembrook_desktop_linux::clipboard=info,warn", commands, L::warn},
      {"nembrook_desktop_linux=info,nembrook_desktop_linux::clipboard::x11=debug", x11, L::debug},
      {"nembrook_desktop_linux=info,nembrook_desktop_linux::clipboard::x11=debug", clipboard, L::info},
      {"nembrook_desktop_linux::clip=debug", clipboard, L::err},
      {"nembrook_desktop_linux::clip", clipboard, L::err},
      {"nembrook_desktop_linux::tray", "nembrook_desktop_linux::tray", L::trace},
      {"nembrook_desktop_linux=off", x11, L::off},
      {"nembrook_desktop_linux::clipboard=bogus", clipboard, L::err},
      {" debug , nembrook_desktop_linux::commands=warn ", commands, L::warn},
  };
  for (const auto& c : cases)
    EXPECT_EQ(nb::log::level_for(c.spec, c.target), c.expected) << "'" << c.spec << "' for " << c.target;
}

}  // namespace
