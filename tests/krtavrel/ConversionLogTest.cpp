/*
 * Tests the conversion log kept by KRUtilities at a set path. The first write replaces any earlier
 * file content with a header. After that, each writeOutToFile call made while the log is on
 * appends one record. SetUp clears subscriptions, turns the log off and points it into a temporary
 * folder. TearDown turns it off again so no later test writes there.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "krtavrel/KRUtilities.h"
#include "support/TempDir.h"

using KRN::Tavrel::KRUtilities;

namespace {

const std::string kRule(75, '-');
// The header is a 75-dash rule, a title flanked by 26 dashes on each side, and the rule again,
// separated by blank lines.
const std::string kHeader = "\n" + kRule + "\n\n" + std::string(26, '-') + "TAVREL-TO-CORVANE" + std::string(26, '-') +
                            "\n\n" + kRule + "\n";

// One record: the Tavrel label and text, the Corvane label and text, a blank line, then the rule.
std::string record(const std::string& before, const std::string& after) {
  return "Tavrel\n" + before + "\nCorvane\n" + after + "\n\n" + kRule + "\n";
}

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class ConversionLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KRUtilities::resetSubscriptions();
    KRUtilities::turnOffUtilitiesLog();
    KRUtilities::setLogPath(path_);
  }
  void TearDown() override { KRUtilities::turnOffUtilitiesLog(); }

  TempDir dir_;
  std::string path_ = dir_.file("KR_TavrelLog.log");
};

TEST_F(ConversionLogTest, HeaderOnceThenOneRecordPerCallWhileOn) {
  // The left-over text is replaced by the header alone. The first write happens while the log is
  // off, so its arguments are not recorded.
  std::ofstream(path_) << "left over from an earlier run";
  KRUtilities::writeOutToFile("ignored", "ignored");
  EXPECT_EQ(contents(path_), kHeader);

  KRUtilities::turnOnUtilitiesLog();
  KRUtilities::writeOutToFile("{\"Home\":1}", "{\"x\":1}");
  // Empty texts still produce a complete record.
  KRUtilities::writeOutToFile("", "");
  KRUtilities::turnOffUtilitiesLog();
  // While the log is off, this call adds nothing.
  KRUtilities::writeOutToFile("off", "off");
  KRUtilities::turnOnUtilitiesLog();
  KRUtilities::writeOutToFile("two\nlines", "b");
  EXPECT_EQ(contents(path_), kHeader + record("{\"Home\":1}", "{\"x\":1}") + record("", "") + record("two\nlines", "b"));
}

TEST_F(ConversionLogTest, ConversionsAreRecordedAndFailedOnesAreNot) {
  KRUtilities::turnOnUtilitiesLog();
  std::string payload = "{}";
  // A successful conversion records the input and its converted output. The failed one records
  // nothing, and its printed error is captured to keep it out of the test output.
  KRUtilities::TavrelToKR("t", payload);
  std::string bad = "not json";
  testing::internal::CaptureStdout();
  KRUtilities::TavrelToKR("t", bad);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(contents(path_), kHeader + record("{}", R"({"containsGlobals":"true"})"));
}

TEST_F(ConversionLogTest, UnwritableFolderIsNoFailure) {
  KRUtilities::setLogPath(dir_.file("missing/folder/KR_TavrelLog.log"));
  KRUtilities::turnOnUtilitiesLog();
  KRUtilities::writeOutToFile("a", "b");
  // A write into a missing folder neither creates the folder nor fails.
  EXPECT_FALSE(std::filesystem::exists(dir_.file("missing")));
}

}  // namespace
