// TraceOut discards without a sink, hands each whole formatted text to one, and
// never cuts a long text.
#include <gtest/gtest.h>

#include <string>

#include "platform/trace.h"

namespace palvor::platform {
namespace {

TEST(Trace, DiscardsByDefaultAndCapturesWhileASinkIsInstalled) {
  TraceOut("before %d\n", 1);
  std::vector<std::string> seen;
  {
    TraceCapture cap;
    TraceOut("job create id:%u\n", 7u);
    TraceOut("%s", std::string(3000, 'x').c_str());
    const auto texts = cap.texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], "job create id:7\n");
    EXPECT_EQ(texts[1], std::string(3000, 'x'));
    EXPECT_TRUE(cap.contains("id:7"));
    EXPECT_FALSE(cap.contains("before"));

    {
      TraceCapture inner;  // a nested capture takes the texts while it lives
      TraceOut("inner\n");
      EXPECT_TRUE(inner.contains("inner"));
    }
    TraceOut("outer again\n");
    EXPECT_TRUE(cap.contains("outer again"));
    EXPECT_FALSE(cap.contains("inner"));
  }
  // Back to discarding: a sink installed now sees only what comes after it.
  const TraceSink old = SetTraceSink([&](std::string_view t) { seen.emplace_back(t); });
  EXPECT_FALSE(static_cast<bool>(old));
  TraceOut("after\n");
  SetTraceSink({});
  TraceOut("discarded\n");
  EXPECT_EQ(seen, std::vector<std::string>{"after\n"});
}

}  // namespace
}  // namespace palvor::platform
