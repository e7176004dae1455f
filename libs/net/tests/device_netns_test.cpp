// The TUN device against the real kernel, inside a namespace of the test's own.

#include <gtest/gtest.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sys/ioctl.h>

#include <asio/io_context.hpp>

#include "base/log_capture.hpp"
#include "net/device.hpp"
#include "tests/fixtures/netns.hpp"

namespace qn::net {
namespace {

using qn::test::Netns;

// Gives each test a fresh namespace. It sits in an optional because GTEST_SKIP returns from SetUp
// before one is made; the test body does not run then.
class DeviceNetns : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto reason = Netns::skip_reason()) {
      GTEST_SKIP() << *reason;
    }
    ns_.emplace();
  }

  // Creates the device inside the namespace, runs `check` while it exists, drops it.
  void with_device(const NetConfig& config, const std::function<void(Result<TunDevice>&)>& check) {
    ns_->on_thread_inside([&] {
      // A network namespace is a property of the thread, so the device is created, checked and
      // dropped on the one that is inside. io is declared first and therefore outlives the device
      // built on its executor.
      asio::io_context io;
      auto device = create_tun_device(io.get_executor(), config);
      check(device);
    });
  }
  // Runs ip inside the namespace and returns what it printed. The exit status is dropped, so
  // asking for an interface that is gone gives an empty text rather than a failure.
  std::string ip(std::vector<std::string> args) {
    args.insert(args.begin(), "ip");
    return ns_->run(args).out;
  }

  std::optional<Netns> ns_;
};

TEST_F(DeviceNetns, CreatesTheInterfaceUpWithItsAddressesAndMtu) {
  log::Capture capture(log::Level::Info);
  NetConfig config;
  config.mtu = 1380;
  std::uint32_t index = 0;
  with_device(config, [&](Result<TunDevice>& device) {
    ASSERT_TRUE(device) << fmt::format("{:#}", device.error());
    EXPECT_EQ(device->name(), "qntun0");
    EXPECT_TRUE(device->ipv6());
    // Copied out because the device no longer exists when the log line is compared at the end.
    index = device->index();
    const std::string link = ip({"-j", "link", "show", "qntun0"});
    // The comma closes the number: without it index 2 would also match 21.
    EXPECT_NE(link.find(fmt::format("\"ifindex\":{},", index)), std::string::npos) << link;
    EXPECT_NE(link.find("\"mtu\":1380"), std::string::npos) << link;
    EXPECT_NE(link.find("\"UP\""), std::string::npos) << link;
    EXPECT_NE(link.find(fmt::format("\"txqlen\":{}", kTunTxQueueLength)), std::string::npos)
        << link;
    const std::string addr = ip({"-j", "addr", "show", "qntun0"});
    EXPECT_NE(addr.find(R"("local":"10.8.0.2","prefixlen":32)"), std::string::npos) << addr;
    EXPECT_NE(addr.find(R"("local":"fd00:514e::2","prefixlen":128)"), std::string::npos) << addr;
    // Packets behind the 10-byte virtio-net header, the offloads taken.
    EXPECT_EQ(device->framing(), engine::TunFraming::Offload);
    // The descriptor leaves the device here and closes at the end of this block.
    async::PacketFd fd = std::move(*device).take_packet_fd();
    ifreq ifr{};
    ASSERT_EQ(::ioctl(fd.native_handle(), TUNGETIFF, &ifr), 0);
    // The mask keeps the three flags under test; the kernel may report others beside them.
    EXPECT_EQ(ifr.ifr_flags & (IFF_TUN | IFF_NO_PI | IFF_VNET_HDR),
              IFF_TUN | IFF_NO_PI | IFF_VNET_HDR);
    int header = 0;
    ASSERT_EQ(::ioctl(fd.native_handle(), TUNGETVNETHDRSZ, &header), 0);
    EXPECT_EQ(header, 10);
  });
  EXPECT_TRUE(capture.contains("qn_net::device",
                               fmt::format("TUN qntun0 (#{}) up: 10.8.0.2/32, mtu 1380", index)));
  // Dropped: the interface has gone with its descriptor.
  EXPECT_EQ(ip({"-j", "link", "show", "qntun0"}), "");
}

TEST_F(DeviceNetns, RefusedOffloadsLeaveWholePacketsWithAWarning) {
  log::Capture capture(log::Level::Warn);
  with_device(NetConfig{}, [&](Result<TunDevice>& device) {
    ASSERT_TRUE(device) << fmt::format("{:#}", device.error());
    async::PacketFd fd = std::move(*device).take_packet_fd();
    // A flag the kernel does not know makes it refuse the whole request.
    EXPECT_EQ(request_tun_offloads(fd.native_handle(), "qntun0", TUN_F_CSUM | 0x80000000ul),
              engine::TunFraming::VnetHeader);
    // The same descriptor accepts a valid request afterwards, so a refusal does not spoil it for
    // later ones.
    EXPECT_EQ(request_tun_offloads(fd.native_handle(), "qntun0", TUN_F_CSUM | TUN_F_TSO4),
              engine::TunFraming::Offload);
  });
  // The expected text stops at the colon, leaving the system's own reason open.
  EXPECT_TRUE(capture.contains(
      "qn_net::device",
      "qntun0 refused checksum and segmentation offload, going on with whole packets: "));
}

TEST_F(DeviceNetns, Ipv6OffRequestsNoIpv6Address) {
  NetConfig config;
  config.ipv6 = false;
  with_device(config, [&](Result<TunDevice>& device) {
    ASSERT_TRUE(device) << fmt::format("{:#}", device.error());
    EXPECT_FALSE(device->ipv6());
    const std::string addr = ip({"-j", "addr", "show", "qntun0"});
    EXPECT_NE(addr.find("10.8.0.2"), std::string::npos) << addr;
    EXPECT_EQ(addr.find("fd00:514e::2"), std::string::npos) << addr;
  });
}

TEST_F(DeviceNetns, HostWithoutIpv6GoesOnIpv4OnlyWithAWarning) {
  // A new interface copies the "default" settings when it is created, so this has to be set before
  // the device exists.
  ASSERT_EQ(ns_->run({"sysctl", "-q", "-w", "net.ipv6.conf.default.disable_ipv6=1"}).status, 0);
  log::Capture capture(log::Level::Warn);
  with_device(NetConfig{}, [&](Result<TunDevice>& device) {
    ASSERT_TRUE(device) << fmt::format("{:#}", device.error());
    // The default config asks for IPv6, so false here reflects what the kernel allowed and not
    // what was requested.
    EXPECT_FALSE(device->ipv6());
    const std::string addr = ip({"-j", "addr", "show", "qntun0"});
    EXPECT_NE(addr.find("10.8.0.2"), std::string::npos) << addr;
    EXPECT_EQ(addr.find("fd00:514e::2"), std::string::npos) << addr;
  });
  EXPECT_TRUE(
      capture.contains("qn_net::device", "IPv6 unavailable on qntun0, going on IPv4-only: "));
}

TEST_F(DeviceNetns, NameTheKernelRefusesFailsAndLeavesNothing) {
  // The first name holds a slash; the second has 29 characters, where Linux takes at most 15 plus
  // the terminating zero.
  for (const char* name : {"bad/name", "a-name-far-too-long-for-linux"}) {
    SCOPED_TRACE(name);
    NetConfig config;
    config.tun_name = name;
    with_device(config, [&](Result<TunDevice>& device) {
      ASSERT_FALSE(device);
      // Plain {} prints the outermost context alone; {:#} would add the cause below it.
      EXPECT_EQ(fmt::format("{}", device.error()),
                "create TUN device (administrator rights required)");
    });
    const std::string links = ip({"-o", "link", "show"});
    // Neither refused name contains "tun", so this catches a device that came up under another
    // name, such as tun0.
    EXPECT_EQ(links.find("tun"), std::string::npos) << links;
  }
}

}  // namespace
}  // namespace qn::net
