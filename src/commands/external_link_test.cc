/*
 * Checks which links are accepted and what the opener process really receives. The first test runs
 * a table of links through the check alone. The second writes a small shell script to act as the
 * opener, reads back the arguments it recorded, and then tries an opener that does not exist.
 */
#include "commands/external_link.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace dravo {
namespace {

TEST(ExternalLink, OnlyHttpAndHttpsLinksWithoutControlCharacters) {
  struct Case {
    const char* url;
    const char* link;  // nullptr: refused
  };
  const Case cases[] = {
      {"  https://qlik.example/app \n", "https://qlik.example/app"},
      {"\xE2\x80\x83http://a\xC2\xA0", "http://a"},  // em space and no-break space at the ends
      {"HTTPS://Server/App", "HTTPS://Server/App"},
      {"http://", "http://"},
      {"http://a/b c", "http://a/b c"},
      {"ftp://a", nullptr},
      {"mailto:a@b", nullptr},
      {"", nullptr},
      {"https:/a", nullptr},
      {"http://a\tb", nullptr},
      {"http://a\nb", nullptr},
      {"http://a\x7F", nullptr},
      {"http://a\xC2\x85" "b", nullptr},  // U+0085, a C1 control
      {"javascript:alert(1)//http://", nullptr},
  };
  for (const Case& c : cases) {
    // Names the link in a failure, as the loop shares its assertions between cases.
    SCOPED_TRACE(c.url);
    auto r = check_external_url(c.url);
    if (c.link) {
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ(*r, c.link);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), "Можно открыть только корректную ссылку http:// или https://");
    }
  }
}

TEST(ExternalLink, HandsTheTrimmedLinkToTheOpenerAsOneArgument) {
  // The process id keeps test processes running at the same time out of each other's folder.
  auto dir = std::filesystem::temp_directory_path() / ("dravo-link-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto script = dir / "opener";
  auto out = dir / "args";
  {
    std::ofstream s(script);
    // Ends each argument with a bar, so a link split at its space would show as two pieces.
    s << "#!/bin/sh\nfor a in \"$@\"; do printf '%s|' \"$a\"; done > '" << out.string() << "'\n";
  }
  // The script is started by its path, so it needs the execute permission.
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);

  ASSERT_TRUE(open_external_url("  https://a/b c?x=1&y=$(id) ", script.string()).has_value());
  std::string got;
  // The opener runs detached, so its output is polled for, with 200 sleeps of 10 ms, about two
  // seconds in all.
  for (int i = 0; i < 200 && got.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(out);
    std::getline(in, got);
  }
  // The $(id) part comes back literally, which shows that no shell expanded the link.
  EXPECT_EQ(got, "https://a/b c?x=1&y=$(id)|");

  auto missing = open_external_url("https://a", (dir / "no-such-opener").string());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().rfind("Не удалось открыть ссылку в браузере: ", 0), 0u) << missing.error();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace dravo
