// The palvor-board program: its help, its switches, and its refusal to run on an
// adapter that is not a veth end inside a lab namespace. Every run that could
// open a capture runs inside the lab's board namespace; the one run in this
// process's own namespace names an adapter that does not exist, and is refused
// before it could open anything.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/wire/lab_fixture.h"

namespace palvor::lab {
namespace {

const std::string kBoard = std::string(PALVOR_BIN_DIR) + "/board/palvor-board";

// Runs the board in a namespace; a board that starts gets SIGINT after a while.
RunResult board_in(const std::string& ns, std::vector<std::string> args) {
  std::vector<std::string> argv = {ip_program(), "netns", "exec", ns, "timeout", "--preserve-status", "-s", "INT", "10", kBoard};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv, std::chrono::milliseconds(60000));
}

bool has(const RunResult& r, const std::string& text) { return r.output.find(text) != std::string::npos; }

TEST(BoardProgram, HelpAndSwitchesWithoutTheirValue) {
  const RunResult help = run_program({kBoard, "--help"});
  EXPECT_EQ(help.status, 0) << help.output;
  for (const char* text : {"--if NAME", "the adapter to run on", "--any-adapter", "--drop-in F", "fraction (0-1)",
                           "--reply-burst N", "--seed N", "--dreq-state N", "--lamp-values V,V,V,V,V"})
    EXPECT_TRUE(has(help, text)) << text << "\n" << help.output;

  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      {{"--if"}, "--if needs a value (NAME)"},
      {{"--echo", "--drop-in"}, "--drop-in needs a value (F)"},
      {{"--if", "x", "--seed"}, "--seed needs a value (N)"},
      {{"--drop-in", "2"}, "bad value for --drop-in: 2"},
      {{"--bogus"}, "unknown argument --bogus"},
      {{"--dreq-state", "65536"}, "bad value for --dreq-state: 65536"},
      {{"--lamp-values", "1,2,3,4"}, "bad value for --lamp-values: 1,2,3,4"},
      {{"--lamp-values", "1,2,3,4,65536"}, "bad value for --lamp-values: 1,2,3,4,65536"},
      {{"--lamp-values", "1,2,3,4,-32769"}, "bad value for --lamp-values: 1,2,3,4,-32769"},
      {{"--lamp-values", "1,2,3,4,5,6"}, "bad value for --lamp-values: 1,2,3,4,5,6"},
      {{"--head-extra", "501"}, "bad value for --head-extra: 501"},
      {{"--echo"}, "--if NAME is required"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {kBoard};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const RunResult r = run_program(argv);
    EXPECT_EQ(r.status, 2) << c.says;
    EXPECT_TRUE(has(r, c.says)) << r.output;
    EXPECT_FALSE(has(r, "listening")) << r.output;
  }
}

class BoardProgramLab : public LabTest {};

TEST_F(BoardProgramLab, RunsOnlyOnAVethEndInsideALabNamespace) {
  // The machine's own namespace is refused whatever the adapter (this one does not exist).
  const RunResult own = run_program({kBoard, "--if", "pv-nowhere0"});
  EXPECT_EQ(own.status, 3) << own.output;
  EXPECT_TRUE(has(own, "machine's own network namespace")) << own.output;

  // In a lab namespace: an adapter that is not a veth end, or none at all, is refused.
  const RunResult lo = board_in(lab().board_ns(), {"--if", "lo"});
  EXPECT_EQ(lo.status, 3) << lo.output;
  EXPECT_TRUE(has(lo, "lo is not a veth end")) << lo.output;
  EXPECT_FALSE(has(lo, "listening")) << lo.output;
  const RunResult none = board_in(lab().board_ns(), {"--if", "pv-nowhere0"});
  EXPECT_EQ(none.status, 3) << none.output;
  EXPECT_TRUE(has(none, "no adapter pv-nowhere0")) << none.output;

  // The lab's veth end is taken; the explicit switch takes any adapter.
  const RunResult veth = board_in(lab().board_ns(), {"--if", lab().board_if()});
  EXPECT_EQ(veth.status, 0) << veth.output;
  EXPECT_TRUE(has(veth, "board listening on " + lab().board_if())) << veth.output;
  // (lo has no MAC address: the board gets past the check and fails at its start.)
  const RunResult any = board_in(lab().board_ns(), {"--if", "lo", "--any-adapter"});
  EXPECT_EQ(any.status, 1) << any.output;
  EXPECT_FALSE(has(any, "refusing")) << any.output;
  EXPECT_TRUE(has(any, "no adapter with a MAC address named 'lo'")) << any.output;
}

}  // namespace
}  // namespace palvor::lab
