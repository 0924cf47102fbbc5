// The support library's camera calls without a network: SOAP parsing and element access over
// tables of messages, the UsernameToken digest against a published vector and the openssl tool,
// address helpers, the list.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "util_ex/clist.h"
#include "util_ex/onvif.h"
#include "util_ex/soap.h"

namespace {

std::string Envelope(const std::string& body, const std::string& ns = "http://www.w3.org/2003/05/soap-envelope") {
  return "<s:Envelope xmlns:s=\"" + ns + "\"><s:Header/><s:Body>" + body + "</s:Body></s:Envelope>";
}

SoapPtr Parse(const std::string& text) { return SoapPtr(soap_parse_body(text.data(), text.size())); }

TEST(Soap, MessagesThatAreRefused) {
  const std::string bomb =
      "<?xml version=\"1.0\"?><!DOCTYPE s:Envelope [<!ENTITY a \"aaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;\">]>" +
      Envelope("<Name>&b;</Name>");
  const std::string external =
      "<?xml version=\"1.0\"?><!DOCTYPE s:Envelope SYSTEM \"http://127.0.0.1:1/x.dtd\">" + Envelope("<a/>");
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"not XML", "hello"},
      {"not well-formed", "<s:Envelope xmlns:s=\"x\"><s:Body><a></s:Body></s:Envelope>"},
      {"truncated", Envelope("<a>b</a>").substr(0, 40)},
      {"no Envelope", "<Body><a/></Body>"},
      {"Envelope without Body", "<s:Envelope xmlns:s=\"x\"><s:Header/></s:Envelope>"},
      {"internal DTD with entities", bomb},
      {"external DTD", external},
      {"larger than the cap", Envelope("<a>" + std::string(kSoapMaxBytes, 'x') + "</a>")},
  };
  for (const auto& c : cases) EXPECT_FALSE(Parse(c.text)) << c.what;
}

TEST(Soap, ElementsByLocalNameTextAndAttributes) {
  // SOAP 1.1 envelope, prefixes that differ from the usual ones, CDATA, spaces around texts.
  SoapPtr body = Parse(Envelope(
      "<q:ProbeMatches xmlns:q=\"urn:d\"><q:ProbeMatch><q:Types>dn:NVT</q:Types>"
      "<q:Scopes>\n  onvif://x  \n</q:Scopes><q:XAddrs><![CDATA[http://10.0.0.9/]]>onvif</q:XAddrs>"
      "<q:MetadataVersion/></q:ProbeMatch></q:ProbeMatches>"
      "<Profiles token=\"p1\" fixed=\"true\"/><Profiles token=\"p2\"><Name>sub</Name></Profiles>",
      "http://schemas.xmlsoap.org/soap/envelope/"));
  ASSERT_TRUE(body);
  EXPECT_STREQ(soap_element_name(body.get()), "Body");
  EXPECT_STREQ(soap_element_text(soap_element_fetch(body.get(), nullptr, "Types", nullptr, nullptr), nullptr),
               "dn:NVT");
  EXPECT_STREQ(soap_element_text(soap_element_fetch(body.get(), "urn:d", "Scopes", nullptr, nullptr), nullptr),
               "onvif://x");
  EXPECT_FALSE(soap_element_fetch(body.get(), "urn:other", "Scopes", nullptr, nullptr));
  EXPECT_STREQ(soap_element_text(soap_element_fetch(body.get(), nullptr, "XAddrs", nullptr, nullptr), nullptr),
               "http://10.0.0.9/onvif");
  // An empty element has no text; the fallback is given back.
  EXPECT_STREQ(
      soap_element_text(soap_element_fetch(body.get(), nullptr, "MetadataVersion", nullptr, nullptr), "none"),
      "none");
  EXPECT_FALSE(soap_element_fetch(body.get(), nullptr, "Missing", nullptr, nullptr));
  EXPECT_EQ(soap_element_text(nullptr, nullptr), nullptr);

  soap_element* first = soap_element_fetch(body.get(), nullptr, "Profiles", nullptr, nullptr);
  EXPECT_STREQ(soap_element_attr(first, "token"), "p1");
  EXPECT_EQ(soap_element_attr(first, "missing"), nullptr);
  soap_element* second = soap_element_next_sibling(first);
  EXPECT_STREQ(soap_element_attr(second, "token"), "p2");
  EXPECT_EQ(soap_element_next_sibling(second), nullptr);
  EXPECT_EQ(soap_element_fetch(body.get(), nullptr, "Profiles", "token", "p2"), second);
  // The search stays below its starting element.
  EXPECT_FALSE(soap_element_fetch(first, nullptr, "Name", nullptr, nullptr));
  EXPECT_STREQ(soap_element_text(soap_element_fetch(second, nullptr, "Name", nullptr, nullptr), nullptr), "sub");
  EXPECT_EQ(soap_element_2string(second), "<Profiles token=\"p2\"><Name>sub</Name></Profiles>");
}

TEST(Soap, DeepDocumentsAreWalkedWithoutRecursion) {
  std::string deep;
  for (int i = 0; i < 200; ++i) deep += "<a>";
  deep += "<Name>x</Name>";
  for (int i = 0; i < 200; ++i) deep += "</a>";
  SoapPtr body = Parse(Envelope(deep));
  ASSERT_TRUE(body);
  EXPECT_STREQ(soap_element_text(soap_element_fetch(body.get(), nullptr, "Name", nullptr, nullptr), nullptr), "x");
}

TEST(Onvif, PasswordDigestMatchesThePublishedExampleAndOpenssl) {
  // The example of the ONVIF application programmer's guide.
  const unsigned char nonce[] = {0x2c, 0xaa, 0x88, 0xe8, 0x6f, 0xc0, 0x8a, 0x42,
                                 0x82, 0x42, 0xb3, 0x74, 0xce, 0xa6, 0x45, 0x96};
  EXPECT_EQ(onvif_password_digest(nonce, sizeof nonce, "2010-09-16T07:50:45Z", "userpassword"),
            "tuOSpGlFlIXsozq4HFNeeGeFLEI=");
  // A password with characters that need escaping in XML, against the openssl tool.
  char path[] = "/tmp/digestXXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const std::string input = std::string(reinterpret_cast<const char*>(nonce), sizeof nonce) +
                            "2026-01-02T03:04:05Z" + "p<&>\"'w";
  ASSERT_EQ(write(fd, input.data(), input.size()), static_cast<ssize_t>(input.size()));
  close(fd);
  FILE* p = popen(("openssl dgst -sha1 -binary " + std::string(path) + " | openssl base64 -A").c_str(), "r");
  ASSERT_TRUE(p);
  char out[64] = {};
  ASSERT_TRUE(fgets(out, sizeof out, p));
  pclose(p);
  unlink(path);
  EXPECT_EQ(onvif_password_digest(nonce, sizeof nonce, "2026-01-02T03:04:05Z", "p<&>\"'w"), out);
}

TEST(Onvif, EnvelopeCarriesTheTokenOnlyWithAUserAndEscapesTexts) {
  const unsigned char nonce[16] = {1, 2, 3};
  onvif_request r;
  r.action = ONVIF_ACT_GetSnapshotUri;
  r.prefix = "trt";
  r.name = "GetSnapshotUri";
  r.profiletoken = "a<b>&c";
  std::string x = onvif_envelope(r, nonce, "2026-01-01T00:00:00Z");
  EXPECT_EQ(x.find("UsernameToken"), std::string::npos);
  EXPECT_NE(x.find("<trt:ProfileToken>a&lt;b&gt;&amp;c</trt:ProfileToken>"), std::string::npos);
  r.user = "ad<min";
  r.pass = "secret";
  x = onvif_envelope(r, nonce, "2026-01-01T00:00:00Z");
  EXPECT_NE(x.find("<wsse:Username>ad&lt;min</wsse:Username>"), std::string::npos);
  EXPECT_NE(x.find(onvif_password_digest(nonce, 16, "2026-01-01T00:00:00Z", "secret")), std::string::npos);
  EXPECT_EQ(x.find("secret"), std::string::npos) << "the password itself never goes out";
  SoapPtr body(soap_parse_body(x.data(), x.size()));
  EXPECT_TRUE(soap_element_fetch(body.get(), "http://www.onvif.org/ver10/media/wsdl", "GetSnapshotUri", nullptr,
                                 nullptr));
  r.action = 2;
  EXPECT_EQ(onvif_envelope(r, nonce, "2026-01-01T00:00:00Z"), "");
}

TEST(Onvif, AddressHelpers) {
  const struct {
    const char* url;
    bool http;
    const char* forLog;
  } cases[] = {
      {"http://10.0.0.2/onvif/device_service", true, "http://10.0.0.2/onvif/device_service"},
      {"HTTPS://cam:443/x", true, "HTTPS://cam:443/x"},
      {"http://admin:pw@10.0.0.2:80/onvif", true, "http://10.0.0.2:80/onvif"},
      {"http://a@b@host/p@q", true, "http://host/p@q"},
      {"file:///etc/passwd", false, "file:///etc/passwd"},
      {"ftp://10.0.0.2/", false, "ftp://10.0.0.2/"},
      {"http://", false, "http://"},
      {"http:///path", false, "http:///path"},
      {"http://host/a b", false, "http://host/a b"},
      {"http://host/\r\nX", false, "http://host/??X"},
      {"10.0.0.2", false, "10.0.0.2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(onvif_url_is_http(c.url), c.http) << c.url;
    EXPECT_EQ(onvif_url_for_log(c.url), c.forLog) << c.url;
  }
  EXPECT_FALSE(onvif_url_is_http(nullptr));
}

struct Item : clist_item {
  explicit Item(int v) : value(v) {}
  int value;
};

std::vector<int> gFreed;

TEST(Clist, AppendsAtTheTailAndFreesInOrder) {
  clist list;
  clist_init(&list);
  EXPECT_EQ(clist_head(&list), nullptr);
  for (int i = 1; i <= 3; ++i) clist_add(&list, std::make_unique<Item>(i));
  std::vector<int> seen;
  for (clist_item* i = clist_head(&list); i; i = clist_item_next(i)) seen.push_back(static_cast<Item*>(i)->value);
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(list.count, 3u);
  gFreed.clear();
  clist_free_ex(&list, [](clist_item* i) { gFreed.push_back(static_cast<Item*>(i)->value); });
  EXPECT_EQ(gFreed, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(clist_head(&list), nullptr);
  clist_add(&list, std::make_unique<Item>(4));
  EXPECT_EQ(static_cast<Item*>(clist_head(&list))->value, 4);
  // A long list is released without recursing through its links.
  for (int i = 0; i < 200000; ++i) clist_add(&list, std::make_unique<Item>(i));
  clist_init(&list);
  EXPECT_EQ(list.count, 0u);
}

}  // namespace
