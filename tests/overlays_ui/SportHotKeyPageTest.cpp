// The sport scripts run in a real score panel page (jQuery from the system's package):
// they press the panel's controls as the operator would. Runs under xvfb-run.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <string>

#include "overlays/SportHotKeyScripts.h"
#include "overlays/ui/WebPageHost.h"
#include "support/UiEventually.h"

namespace {

// Upper bound for every wait on a page answer in this suite; a page that never answers fails the
// check instead of hanging the run.
constexpr std::chrono::seconds kPageDeadline{180};
// The page loads jQuery by the relative name jquery.js, so SetUp copies this system file beside
// it; without the file the fixture skips rather than fails.
constexpr const char* kJQuery = "/usr/share/javascript/jquery/jquery.min.js";

// A minimal panel: the fields and buttons the sport scripts reach, and a clock button.
constexpr const char* kPanel = R"HTML(<!doctype html><html><head><script src="jquery.js"></script></head><body>
<input id="period" value="Set 1"><input id="team1-score" value="0"><input id="team2-score" value="0">
<span class="numPlusBtn" onmousedown="var s = $('#team2-score'); s.val(parseInt(s.val()) + 1);"></span>
<button id="start-time" onclick="window.clockToggles = (window.clockToggles || 0) + 1;"></button>
<script>window.ready = true;</script></body></html>)HTML";

class SportHotKeyPage : public ::testing::Test {
 protected:
  void SetUp() override {
    // The web page host needs a real X display, so this suite only runs in its xvfb-run
    // registration and skips in the offscreen run.
    if (qgetenv("QT_QPA_PLATFORM") != "xcb") GTEST_SKIP() << "runs in WebPageHostUnderXvfb";
    if (!QFile::exists(kJQuery)) GTEST_SKIP() << "jQuery (libjs-jquery) is not installed";
    ASSERT_TRUE(dir_.isValid());
    ASSERT_TRUE(QFile::copy(kJQuery, dir_.filePath("jquery.js")));
    QFile page(dir_.filePath("form.html"));
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.write(kPanel);
    page.close();
    // The host serves files from the temporary folder, so both form.html and the copied jquery.js
    // must be written before this load.
    host_ = std::make_unique<WebPageHost>(dir_.path(), QSize(400, 200));
    host_->load("form.html");
    // Checks both that the inline script ran and that jQuery loaded, so a missing library fails
    // here rather than in a test.
    ASSERT_EQ(evaluate("window.ready === true && typeof $ === 'function'"), "true");
  }

  // The script's value as JSON text.
  std::string evaluate(const std::string& script) {
    // Held by shared_ptr and captured by value, so a callback that arrives after the deadline
    // still writes into a live object rather than a finished stack frame.
    auto result = std::make_shared<std::optional<QString>>();
    // Wrapping the expression in a function and JSON.stringify makes every result plain text; an
    // array of the three fields comes back as ["Set 3","0","0"], a number as 1.
    host_->evaluate(QString::fromStdString("JSON.stringify((function(){ return " + script + "; })())"),
                    [result](const QVariant& value) { *result = value.toString(); });
    // On a time-out the failure is recorded against the script and an empty string is returned, so
    // the caller's comparison fails as well.
    EXPECT_TRUE(uiUntil([&] { return result->has_value(); }, kPageDeadline)) << script;
    return result->value_or(QString()).toStdString();
  }

  void press(const char* notification) {
    const auto script = SportHotKeyScripts::scriptFor(notification);
    // A notification with no script fails the test here, before anything is sent to the page.
    ASSERT_TRUE(script);
    // No callback: the key's effect is observed only through the evaluate that follows.
    host_->evaluate(QString::fromStdString(*script));
  }

  QTemporaryDir dir_;
  std::unique_ptr<WebPageHost> host_;
};

}  // namespace

TEST_F(SportHotKeyPage, NextSetMovesOnResetsTheScoresAndStopsAtFinal) {
  struct Case {
    const char* period;
    const char* expected;  // period, away and home score after the key
  };
  const Case cases[] = {
      {"Set 2", R"(["Set 3","0","0"])"},
      {"Set 4", R"(["Set 5","0","0"])"},
      {"Set 5", R"(["final","0","0"])"},
      {"final", R"(["final","7","9"])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.period);
    // jQuery's val(setter) returns the jQuery object, which is truthy, so the && chain sets all
    // three fields; scores of 7 and 9 make a reset to 0 visible.
    evaluate(std::string("$('#period').val('") + c.period +
             "') && $('#team1-score').val('7') && $('#team2-score').val('9')");
    press("VolleyballNextSet");
    EXPECT_EQ(evaluate("[$('#period').val(), $('#team1-score').val(), $('#team2-score').val()]"), c.expected);
  }
}

TEST_F(SportHotKeyPage, PointGoalAndClockKeysPressTheirControls) {
  // From 4 and 2 the expected 5 and 4 mean one point for team1 and two for team2 across the away,
  // home and goal keys, and the clock counter must reach exactly 1.
  evaluate("$('#team1-score').val('4') && $('#team2-score').val('2')");
  press("VolleyballAwayPoint");
  press("BaseballHomePoint");
  press("SoccerHomeGoal");
  press("StartStopCpClock");
  // A key whose controls the page lacks changes nothing.
  press("BaseballAddStrike");
  press("FootballFirstAnd10");
  EXPECT_EQ(evaluate("[$('#team1-score').val(), $('#team2-score').val(), window.clockToggles]"), R"(["5","4",1])");
}
