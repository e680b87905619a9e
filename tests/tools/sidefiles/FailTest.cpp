// Fatal errors: the program's exit, and a handler that lets one process read
// many listings (as the fuzz harness does) see each failure instead.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "ClientFS/CloudClientStructs.h"
#include "ThrowingFailHandler.h"
#include "tools/sidefiles/Fail.h"
#include "tools/sidefiles/ListingReader.h"

namespace {

using sidefiles::test_support::Failed;

// Installs the throwing handler for one test and restores the program's own.
class FailHandlerTest : public ::testing::Test {
 private:
  sidefiles::test_support::ThrowingFailHandler handler_;
};

TEST_F(FailHandlerTest, ReaderFailuresReachTheHandlerAndWriteNothing) {
  struct Case {
    std::vector<std::string> lines;
    bool finish;
    std::string message;
  };
  const Case cases[] = {
      {{"dir\tx/"}, false, "line 1: no bucket before: dir\\tx/"},
      {{"bucket\ta://b"}, false, "line 1: not a uri: a://b"},
      {{"bucket\ts3://bk", "end"}, false, "line 2: unexpected: end"},
      {{"bucket\ts3://bk", "dir\tx/"}, true, "no end after the directory \"x/\""},
  };
  for (const Case& c : cases) {
    const std::unique_ptr<FILE, int (*)(FILE*)> out(std::tmpfile(), std::fclose);
    ASSERT_TRUE(out);
    const Credentials creds;
    sidefiles::ListingReader reader(creds, out.get(), out.get());
    try {
      for (const std::string& line : c.lines) reader.HandleLine(line);
      if (c.finish) reader.Finish();
      ADD_FAILURE() << "no failure for " << c.message;
    } catch (const Failed& failed) {
      EXPECT_EQ(failed.message, c.message);
    }
    EXPECT_EQ(std::ftell(out.get()), 0) << c.message;
  }
}

TEST(FailTest, ProgramHandlerWritesTheMessageAndExitsWithTwo) {
  sidefiles::SetFailHandler(nullptr);
  EXPECT_EXIT(sidefiles::Fail("boom"), ::testing::ExitedWithCode(2), "^tamo-sidefiles: boom\n$");
}

}  // namespace
