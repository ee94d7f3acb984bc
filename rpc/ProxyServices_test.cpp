#include "rpc/ProxyServices.h"

#include "packet/LinkSpeed.h"
#include "rpc/RpcTesting.h"

namespace {

using ProxyServicesTest = RpcTest;

TEST_F(ProxyServicesTest, AttemptsPerRequest) {
  struct Case {
    const char* name;
    bool (*request)();
    size_t attempts;
  };
  const Case cases[] = {
      {"OpenQuillonProxy", [] { return OpenQuillonProxy(5); }, 2},
      {"CloseQuillonProxy", [] { return CloseQuillonProxy(5); }, 8},
      {"ChangeQuillonProxyBaudRate", [] { return ChangeQuillonProxyBaudRate(5, 2, 115200); }, 8},
      {"SearchQuillonProxy",
       [] {
         int8_t port = 0;
         int32_t rate = 0;
         uint8_t id = 0;
         int8_t boot = 0;
         return SearchQuillonProxy(5, port, rate, id, boot);
       },
       8},
  };
  for (const Case& c : cases) {
    Scripted().writes.clear();
    debug_.Clear();
    EXPECT_FALSE(c.request()) << c.name;
    EXPECT_EQ(Writes(), c.attempts) << c.name;
    EXPECT_EQ(debug_.Text(), std::string("RPC: ") + c.name + "\r\n");
  }
}

TEST_F(ProxyServicesTest, OpenAndCloseSucceedOnResultZeroOnly) {
  Expect(RpcFrame(5, 0x103E), RpcFrame(5, 0x103E, {0x00}));
  EXPECT_TRUE(OpenQuillonProxy(5));
  Expect(RpcFrame(5, 0x103F), RpcFrame(5, 0x103F, {0x04}));
  EXPECT_FALSE(CloseQuillonProxy(5));
  EXPECT_EQ(Writes(), 2u);  // a refusal is an answer: not repeated
  EXPECT_TRUE(debug_.Has("COMPLETE: Result=00\r\n"));
  EXPECT_TRUE(debug_.Has("COMPLETE: Result=04\r\n"));
}

TEST_F(ProxyServicesTest, RateChangeWantsBothEchoes) {
  const ScriptBytes request = RpcFrame(5, 0x103D, {0x02, 0x00, 0x01, 0xC2, 0x00});
  Expect(request, RpcFrame(5, 0x103D, {0x02, 0x00, 0x00, 0x96, 0x00, 0x00}));  // 38400
  Expect(request, RpcFrame(5, 0x103D, {0x03, 0x00, 0x01, 0xC2, 0x00, 0x00}));  // port 3
  Expect(request, RpcFrame(5, 0x103D, {0x02, 0x00, 0x01, 0xC2, 0x00, 0x00}));
  EXPECT_TRUE(ChangeQuillonProxyBaudRate(5, 2, 115200));
  EXPECT_EQ(Writes(), 3u);
}

TEST_F(ProxyServicesTest, SearchSetsItsOutputsOnlyWhenAUnitWasFound) {
  int8_t port = -1;
  int32_t rate = -1;
  uint8_t id = 99;
  int8_t boot = -1;
  Expect(RpcFrame(5, 0x103C),
         RpcFrame(5, 0x103C, {0x01, 0x02, 0x00, 0x01, 0xC2, 0x00, 0x05, 0x00}));
  EXPECT_FALSE(SearchQuillonProxy(5, port, rate, id, boot));
  EXPECT_EQ(port, -1);
  EXPECT_EQ(rate, -1);
  EXPECT_EQ(id, 99);
  EXPECT_EQ(boot, -1);
  EXPECT_TRUE(debug_.Has(
      "COMPLETE: Result=01 PortNumber=-1 BaudRate=-1 UnitID=99 BootLoader=1\r\n"));

  Expect(RpcFrame(5, 0x103C),
         RpcFrame(5, 0x103C, {0x00, 0x02, 0x00, 0x01, 0xC2, 0x00, 0x05, 0x00}));
  EXPECT_TRUE(SearchQuillonProxy(5, port, rate, id, boot));
  EXPECT_EQ(port, 2);
  EXPECT_EQ(rate, 115200);
  EXPECT_EQ(id, 5);
  EXPECT_EQ(boot, 0);
  EXPECT_TRUE(debug_.Has(
      "COMPLETE: Result=00 PortNumber=2 BaudRate=115200 UnitID=5 BootLoader=0\r\n"));
}

TEST_F(ProxyServicesTest, ProxyRateChangesGoPlainlyToTheProxy) {
  InstallProxyRateChange();
  uint8_t directUnitId = 5;
  ProxyOn(directUnitId);
  Link().proxyAddress = 5;
  Link().proxyTarget = 2;
  const ScriptBytes request = RpcFrame(5, 0x103D, {0x02, 0x00, 0x00, 0xE1, 0x00});
  Expect(request, RpcFrame(5, 0x103D, {0x02, 0x00, 0x00, 0xE1, 0x00, 0x00}));
  EXPECT_TRUE(ChangePacketBaudRate(57600, false, 100, false));
  ASSERT_EQ(Writes(), 1u);
  EXPECT_EQ(Scripted().writes[0].bytes, request);
  EXPECT_TRUE(Link().proxyOn);
  ProxyOff(directUnitId);
  SetProxyRateChanger(nullptr);
}

}  // namespace
