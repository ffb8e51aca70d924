// The trust a web view borrows from the cloud client: the fake platform's own chain,
// checked against its CA file.
#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cloud/NZCertificateTrust.h"
#include "support/CloudServerTest.h"

namespace {

class CertificateTrustTest : public CloudServerTest {};

std::vector<uint8_t> derOfPem(const std::filesystem::path& pem) {
  std::vector<uint8_t> der;
  if (FILE* f = std::fopen(pem.c_str(), "r")) {
    if (X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr)) {
      unsigned char* out = nullptr;
      const int size = i2d_X509(cert, &out);
      if (size > 0) der.assign(out, out + size);
      OPENSSL_free(out);
      X509_free(cert);
    }
    std::fclose(f);
  }
  return der;
}

}  // namespace

TEST_F(CertificateTrustTest, OnlyTheClientsCAForTheCertificatesHosts) {
  const std::filesystem::path ca = server_->caFile();
  const auto server = derOfPem(ca.parent_path() / "server.pem");
  const auto caItself = derOfPem(ca);
  ASSERT_FALSE(server.empty());
  struct Case {
    std::vector<std::vector<uint8_t>> chain;
    std::string host;
    std::string caFile;
    bool trusted;
  };
  const Case cases[] = {
      {{server}, "127.0.0.1", ca, true},
      {{server}, "localhost", ca, true},
      {{server}, "cloud.example.test", ca, false},  // not the certificate's host
      {{server}, "127.0.0.2", ca, false},
      {{server}, "127.0.0.1", "", false},  // no extra CA configured
      {{server}, "127.0.0.1", (ca.parent_path() / "server.pem").string(), false},  // a leaf is no anchor
      {{caItself}, "127.0.0.1", ca, false},
      {{{0x30, 0x03, 0x02}}, "127.0.0.1", ca, false},  // not a certificate
      {{}, "127.0.0.1", ca, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host + " " + c.caFile);
    EXPECT_EQ(NZCertificateTrust::chainTrustedForHost(c.chain, c.host, c.caFile), c.trusted);
  }
}
