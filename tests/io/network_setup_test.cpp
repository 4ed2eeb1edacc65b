// The network settings file, the address files and the dialogue's rules.
#include <gtest/gtest.h>

#include <string>

#include "frame/userint.h"
#include "io/network_setup.h"
#include "platform/net_socket.h"
#include "tests/frame/file_util.h"
#include "tests/io/network_util.h"

namespace {

// Reads the struct as an array of twelve 32-bit values, so the keys must stay in field order:
// send_fft2 comes before send_timf2 although its bit, 32, is the higher one. A field added in
// between would put later values under the wrong keys.
std::string settings_text(const network_parameters& p)
{
  const int32_t* v = reinterpret_cast<const int32_t*>(&p);
  static const char* const keys[12] = {"send group",  "receive group", "port",          "send_raw",
                                       "send_fft1",   "send_fft2",     "send_timf2",    "send_baseb",
                                       "receive_raw", "receive_fft1",  "receive_baseb", "check"};
  std::string s;
  for (int i = 0; i < 12; i++) s += std::string(keys[i]) + " [" + std::to_string(v[i]) + "]\n";
  return s + "Tarvik-03.11\n";
}

network_parameters valid()
{
  return network_parameters{3, -1, 50010, 0, 8, 32, 16, 64, 0, 0, 1048576, 2220222};
}

// Each refused case breaks valid() in one respect, so a failure points to one rule. Ranges are
// probed just outside their ends, with ports 49999 and 65001 and groups -2 and 16. The bit fields
// get a value that belongs to another field or to none, such as 8 for send_raw, whose bits add up
// to 7.
TEST(NetworkSettings, AFileIsTakenOnlyWhenEveryValueAndRuleHolds)
{
  network_state_keeper keep;
  struct {
    const char* what;
    void (*change)(network_parameters*);
    int accepted;
  } cases[] = {
      {"valid", [](network_parameters*) {}, 1},
      {"send group 16", [](network_parameters* p) { p->send_group = 16; }, 0},
      {"receive group -2", [](network_parameters* p) { p->receive_group = -2; }, 0},
      {"port 49999", [](network_parameters* p) { p->port = 49999; }, 0},
      {"port 65001", [](network_parameters* p) { p->port = 65001; }, 0},
      {"send_raw 8", [](network_parameters* p) { p->send_raw = 8; }, 0},
      {"send_fft1 4", [](network_parameters* p) { p->send_fft1 = 4; }, 0},
      {"receive_raw 3",
       [](network_parameters* p) {
         // Baseband reception is cleared first, or the file would break the rule against two
         // receive formats as well and the value 3 would not be tested by itself.
         p->receive_baseb = 0;
         p->receive_raw = 3;
       },
       0},
      {"two receive formats", [](network_parameters* p) { p->receive_fft1 = 524288; }, 0},
      {"raw sent while receiving", [](network_parameters* p) { p->send_raw = 1; }, 0},
      {"FFT1 sent and received",
       [](network_parameters* p) {
         p->receive_baseb = 0;
         p->receive_fft1 = 524288;
       },
       0},
      {"raw sent, nothing received",
       [](network_parameters* p) {
         p->receive_baseb = 0;
         p->send_raw = 7;
       },
       1},
      {"baseband sent with any value", [](network_parameters* p) { p->send_baseb = 12345; }, 1},
      {"wrong stamp", [](network_parameters* p) { p->check = 2220223; }, 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    network_parameters p = valid();
    c.change(&p);
    std::string text = settings_text(p);
    network_parameters got{};
    // -7 is in none of the files, so it shows whether the baseband value was really read, even
    // when the rest is refused.
    got.send_baseb = -7;
    EXPECT_EQ(parse_network_parameters(text.data(), int(text.size()), &got), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(memcmp(&got, &p, sizeof p), 0);
    } else {
      // The defaults: receive RAW16, nothing sent, the baseband value as read.
      EXPECT_EQ(got.receive_raw, 65536);
      EXPECT_EQ(got.send_raw, 0);
      EXPECT_EQ(got.port, 50000);
      EXPECT_EQ(got.send_baseb, p.send_baseb);
    }
  }
}

TEST(NetworkSettings, MisorderedShortAndCrLfFiles)
{
  network_state_keeper keep;
  scratch_folder folder;
  network_parameters p = valid();
  std::string text = settings_text(p);
  std::string crlf;
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  write_file("par_network", crlf);
  EXPECT_EQ(read_network_parameters(), 1);
  EXPECT_EQ(netpar.port, 50010);

  std::string swapped = text;
  // Both places are found before either is changed, since after the first replacement one name
  // stands twice. The names have nine characters each, so the second position stays right. The
  // file then holds the known keys in the wrong order.
  size_t a = swapped.find("send_fft1");
  size_t b = swapped.find("send_fft2");
  swapped.replace(b, 9, "send_fft1");
  swapped.replace(a, 9, "send_fft2");
  write_file("par_network", swapped);
  EXPECT_EQ(read_network_parameters(), 0);
  EXPECT_EQ(netpar.receive_raw, 65536);

  write_file("par_network", text.substr(0, text.size() / 2));
  EXPECT_EQ(read_network_parameters(), 0);
  // The settings in front are valid and blanks follow, so the refusal comes from the length.
  write_file("par_network", text + std::string(4100, ' '));
  EXPECT_EQ(read_network_parameters(), 0);

  // What the writer saves reads back as it was.
  netpar = valid();
  ASSERT_EQ(write_network_parameters(), 1);
  // Cleared first, so the values compared below must have come from the file.
  netpar = network_parameters{};
  EXPECT_EQ(read_network_parameters(), 1);
  network_parameters want = valid();
  EXPECT_EQ(memcmp(&netpar, &want, sizeof want), 0);
}

// Each choice starts with raw and FFT1 sending on, which clash with some receive formats. The
// clash must be gone before the file is written, since the reader refuses raw sending during
// reception and FFT1 both sent and received: for D both have to be cleared.
TEST(NetworkSettings, EveryReceiveFormatChoiceSavesAFileTheReaderTakes)
{
  network_state_keeper keep;
  scratch_folder folder;
  struct {
    int key;
    int32_t raw, fft1, baseb;
  } cases[] = {{'A', 65536, 0, 0},  {'B', 131072, 0, 0},  {'C', 262144, 0, 0},
               {'D', 0, 524288, 0}, {'E', 0, 0, 1048576}, {'Z', 0, 0, 0}};
  for (auto c : cases) {
    SCOPED_TRACE(char(c.key));
    netpar = network_parameters{0, 0, 50000, 7, 8, 0, 0, 0, 0, 0, 0, 2220222};
    ASSERT_EQ(choose_net_receive_format(&netpar, c.key), 1);
    apply_network_choice_rules(&netpar);
    EXPECT_EQ(netpar.receive_raw, c.raw);
    EXPECT_EQ(netpar.receive_fft1, c.fft1);
    EXPECT_EQ(netpar.receive_baseb, c.baseb);
    if (c.key != 'Z') { EXPECT_EQ(netpar.send_raw, 0); }
    network_parameters saved = netpar;
    ASSERT_EQ(write_network_parameters(), 1);
    EXPECT_EQ(read_network_parameters(), 1);
    EXPECT_EQ(memcmp(&netpar, &saved, sizeof saved), 0);
  }
  EXPECT_EQ(choose_net_receive_format(&netpar, 'Q'), 0);

  // Switching raw sending on clears every receive format.
  netpar = network_parameters{0, 0, 50000, 0, 0, 0, 0, 0, 0, 0, 1048576, 2220222};
  netpar.send_raw ^= 2;
  apply_network_choice_rules(&netpar);
  EXPECT_EQ(netpar.receive_baseb, 0);
  EXPECT_EQ(check_network_parameters(&netpar), 1);
}

TEST(NetworkAddresses, GroupsFilesAndTheirText)
{
  network_state_keeper keep;
  scratch_folder folder;
  char address[net_address_size];
  read_net_address_file(address, 15, 0, "par_netsend_ip");
  EXPECT_STREQ(address, "239.255.0.15");
  read_net_address_file(address, 0, 0, "par_netsend_ip");
  EXPECT_STREQ(address, "239.255.0.0");

  struct {
    const char* file;
    const char* content;
    const char* want;
  } cases[] = {
      {"par_netsend_ip", "10.0.0.35\n", "10.0.0.35"},
      {"par_netsend_ip", "10.0.0.35\r\n", "10.0.0.35"},
      {"par_netsend_ip", "192.168.1.200.7\n", "192.168.1.200"},
      {"par_netsend_ip", "10.0.0", "239.255.0.00"},  // too short
      {"par_netsend_ip", "host.example\n", "239.255.0.00"},
      {"par_netsend_ip", "10.0x0.35\n", "239.255.0.00"},  // no digit or dot in the first 7
      {"par_netsend_ip", "999.1.1.1\n", "239.255.0.00"},  // not an address
      {"par_netsend_ip.txt", "10.1.2.3\n", "10.1.2.3"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.content);
    // Either name can supply the address, so both are removed, or a file left by the case before
    // could answer.
    remove("par_netsend_ip");
    remove("par_netsend_ip.txt");
    write_file(c.file, c.content);
    read_net_address_file(address, -1, 0, "par_netsend_ip");
    EXPECT_STREQ(address, c.want);
  }
  remove("par_netsend_ip.txt");
  read_net_address_file(address, -1, 0, "par_netsend_ip");
  EXPECT_STREQ(address, "239.255.0.00");

  // The fallback text is taken in the lenient form.
  uint32_t binary = 0;
  ASSERT_TRUE(os_parse_ipv4("239.255.0.00", &binary));
  EXPECT_EQ(binary, htonl(0xEFFF0000u));
}

// The low half of network_flag holds the send bits and the high half the receive bits. 0x10009
// toggled with 0xFFFF loses the 9 and keeps 0x10000. The scratch folder is still empty then, so
// switching off cannot depend on stored settings.
TEST(NetworkToggles, ADirectionThatIsOnGoesOffWithoutTheFile)
{
  network_state_keeper keep;
  scratch_folder folder;
  int saved = ui.network_flag;
  ui.network_flag = 0x10000 | 0x09;
  toggle_network_streams(0xFFFF);
  EXPECT_EQ(ui.network_flag, 0x10000);
  toggle_network_streams(int(0xFFFF0000u));
  EXPECT_EQ(ui.network_flag, 0);

  // With a valid file the stored values switch on.
  netpar = network_parameters{0, 0, 50000, 0, 8, 32, 0, 64, 0, 0, 0, 2220222};
  ASSERT_EQ(write_network_parameters(), 1);
  // The send half is zero by now, so the same call switches on: 8 + 32 + 64 = 104, the stored send
  // values.
  toggle_network_streams(0xFFFF);
  EXPECT_EQ(ui.network_flag, 8 + 32 + 64);
  ui.network_flag = saved;
}

}  // namespace
