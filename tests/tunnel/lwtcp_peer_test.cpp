// velmor-peer lwtcp-out as the next layers' tests use it: blocks set up by --set, commands on
// standard input, segments printed as hex, compared with the script's known answers.
#include <gtest/gtest.h>

#include <string>

#include "lwtcp_fixture.h"
#include "process.h"

namespace velmor {
namespace {

using dravon::test::run;
using test::answer_hex;

std::string peer(const std::string& sets, const std::string& commands) {
  auto r = run({"/bin/sh", "-c", "printf '" + commands + "' | " VELMOR_PEER " lwtcp-out " + sets});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  return r.out;
}

TEST(LwtcpOutPeer, PrintsTheWorkedAcknowledgementAndTheSynOfAFreshConnect) {
  EXPECT_EQ(peer("--set state=ESTABLISHED --set snd_nxt=1 --set rcv_nxt=1 --set rcv_wscale=6", "ack\\n"),
            "seg " + answer_hex("ack_worked_example") + "\nack 0\n");
  EXPECT_EQ(peer("--set state=SYN_SENT --set snd_nxt=6510 --set snd_una=6509 --set snd_buffered=0x196d "
                 "--set snd_wnd=192960",
                 "syn\\noutput\\n"),
            "syn 0\nseg " + answer_hex("syn") + "\noutput 0\n");
}

TEST(LwtcpOutPeer, DumpsTheFieldsAndRefusesWhatItDoesNotKnow) {
  const std::string out = peer("--set state=ESTABLISHED --set mss=1420 --set snd_wnd=192960 --set cwnd=192960 "
                               "--set rto_timer=-1 --set flags=0x40",
                               "write 3000\\ndump\\n");
  for (const char* line : {"\nstate=ESTABLISHED\n", "\nmss=1420\n", "\nflags=64\n", "\nrto_timer=-1\n",
                           "\nsnd_buffered=3000\n", "\nunsent=0:1420,1420:1420,2840:160\n", "\nunacked=\n", "\ndump 0\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line << " in\n" << out;
  for (const char* bad : {"--set nosuchfield=1", "--set mss=70000", "--set state=OPEN", "--set mss=12x", "--bogus"})
    EXPECT_EQ(run({"/bin/sh", "-c", "true | " VELMOR_PEER " lwtcp-out " + std::string(bad)}).exit_code, 2) << bad;
  EXPECT_EQ(run({"/bin/sh", "-c", "printf 'frobnicate\\n' | " VELMOR_PEER " lwtcp-out"}).exit_code, 2);
}

}  // namespace
}  // namespace velmor
