/*
 * Checks a server's DER chain with OpenSSL against anchors read only from a PEM file; the system
 * store is not consulted. The first certificate is the leaf and the rest are passed as untrusted
 * intermediates. The host is checked as an IP address or a DNS name. The deleters below tie each
 * OpenSSL object to a unique_ptr, so every early return frees what was made so far.
 */
#include "cloud/NZCertificateTrust.h"

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>

namespace {

struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct StoreFree {
  void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
struct StoreCtxFree {
  void operator()(X509_STORE_CTX* ctx) const { X509_STORE_CTX_free(ctx); }
};
struct StackFree {
  void operator()(STACK_OF(X509) * stack) const { sk_X509_pop_free(stack, X509_free); }
};

X509* fromDer(const std::vector<uint8_t>& der) {
  const unsigned char* p = der.data();
  return d2i_X509(nullptr, &p, static_cast<long>(der.size()));
}

}  // namespace

bool NZCertificateTrust::chainTrustedForHost(const std::vector<std::vector<uint8_t>>& chainDer,
                                             const std::string& host, const std::string& caFile) {
  if (chainDer.empty() || host.empty() || caFile.empty()) return false;
  std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
  if (!store) return false;
  int anchors = 0;
  if (FILE* f = std::fopen(caFile.c_str(), "r")) {
    // Reading stops at the end of the file or at the first block that does not parse. The store
    // takes its own reference to each certificate it adds, so the local copy is freed, and only
    // successful adds count as anchors.
    while (X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr)) {
      anchors += X509_STORE_add_cert(store.get(), cert) == 1 ? 1 : 0;
      X509_free(cert);
    }
    std::fclose(f);
  }
  if (anchors == 0) return false;

  std::unique_ptr<X509, X509Free> leaf(fromDer(chainDer.front()));
  if (!leaf) return false;
  std::unique_ptr<STACK_OF(X509), StackFree> untrusted(sk_X509_new_null());
  if (!untrusted) return false;
  // A single intermediate that does not parse fails the whole check.
  for (size_t i = 1; i < chainDer.size(); ++i) {
    X509* cert = fromDer(chainDer[i]);
    if (!cert) return false;
    // When the push fails the stack does not own the certificate, so it is freed here.
    if (!sk_X509_push(untrusted.get(), cert)) {
      X509_free(cert);
      return false;
    }
  }
  std::unique_ptr<X509_STORE_CTX, StoreCtxFree> ctx(X509_STORE_CTX_new());
  if (!ctx || X509_STORE_CTX_init(ctx.get(), store.get(), leaf.get(), untrusted.get()) != 1) return false;
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
  // An address is checked as one; anything else as a DNS name.
  if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1 &&
      X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) != 1)
    return false;
  // X509_verify_cert returns 1 only when the chain reaches an anchor and the host check passes.
  return X509_verify_cert(ctx.get()) == 1;
}
