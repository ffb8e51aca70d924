/*
 * Runs binutils tools on the built shared library to check its dynamic interface. nm must list
 * only exported symbols whose demangled names start with an allowed class or function prefix.
 * readelf's needed entries must each start with an allowed library prefix. Both tests read the
 * tool's output through outputLines.
 */
#include <gtest/gtest.h>

#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

// Reads stdout to EOF before waiting, so the child cannot block on a full pipe. stderr is not
// captured. A nonzero exit is a non-fatal failure naming the program, and the lines read are still
// returned.
std::vector<std::string> outputLines(const std::string& program, const std::vector<std::string>& args) {
  Poco::Pipe out;
  Poco::ProcessHandle handle = Poco::Process::launch(program, args, nullptr, &out, nullptr);
  Poco::PipeInputStream stream(out);
  std::vector<std::string> lines;
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  EXPECT_EQ(handle.wait(), 0) << program;
  return lines;
}

// rfind from position 0 can only match at the start, so this is a prefix test. An empty prefix
// always matches.
bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

TEST(LibraryExportsTest, OnlyTheApplicationsOperationsAreExported) {
  const std::vector<std::string> allowed = {
      "KRN::Tavrel::TavrelAPI::",
      "KRN::Tavrel::KRSubscriber::",
      "KRN::Tavrel::KRUtilities::TavrelToKR(",
      "KRN::Tavrel::KRUtilities::turnOnUtilitiesLog(",
      "KRN::Tavrel::KRUtilities::turnOffUtilitiesLog(",
  };
  size_t exported = 0;
  for (const auto& line : outputLines("nm", {"-D", "--defined-only", "-C", "--format=posix", KRTAVREL_LIBRARY})) {
    // POSIX format: the (demangled) name comes first.
    bool ok = false;
    for (const auto& prefix : allowed) ok = ok || startsWith(line, prefix);
    EXPECT_TRUE(ok) << "exported: " << line;
    ++exported;
  }
  // The lower bound shows that nm output was really read: an empty listing would pass the per-line
  // loop without checking anything.
  EXPECT_GE(exported, 15u);
}

TEST(LibraryExportsTest, NeedsNothingButItsOwnLibraries) {
  // A trailing dot pins the stem, so "libm." admits "libm.so.6" but not a longer name such as
  // "libmagic".
  const std::vector<std::string> allowed = {"libPoco", "libssl.", "libcrypto.", "libpcre.", "libz.", "libexpat.",
                                            "libpaho", "libstdc++.", "libm.", "libgcc_s.", "libc.", "ld-linux"};
  size_t needed = 0;
  for (const auto& line : outputLines("readelf", {"-d", KRTAVREL_LIBRARY})) {
    const auto open = line.find("Shared library: [");
    if (open == std::string::npos) continue;
    // 17 is the length of "Shared library: [". A line ending in "Shared library: [libc.so.6]"
    // yields "libc.so.6".
    const std::string name = line.substr(open + 17, line.find(']', open) - open - 17);
    bool ok = false;
    for (const auto& prefix : allowed) ok = ok || startsWith(name, prefix);
    EXPECT_TRUE(ok) << "needs " << name;
    ++needed;
  }
  EXPECT_GT(needed, 0u);
}

}  // namespace
