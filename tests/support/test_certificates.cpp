/*
 * Makes the TLS certificates for the tests with OpenSSL: an authority, a server certificate issued
 * by it for the local host, and a second authority unrelated to both. Each certificate is filled
 * in, given its extensions and signed last, because the signature covers everything before it. A
 * failing OpenSSL step becomes an exception through check(), and the owning pointers release what
 * was made so far. The set is created on first use and then shared by the whole process.
 */
#include "support/fake_control_plane.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace orvo::test {
namespace {

// These deleters let unique_ptr own OpenSSL's objects, so a check that throws halfway leaks
// nothing.
struct PkeyFree {
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
struct X509Free {
    void operator()(X509 *cert) const { X509_free(cert); }
};
struct BioFree {
    void operator()(BIO *bio) const { BIO_free(bio); }
};
struct ExtensionFree {
    void operator()(X509_EXTENSION *ext) const { X509_EXTENSION_free(ext); }
};
struct BignumFree {
    void operator()(BIGNUM *bn) const { BN_free(bn); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Cert = std::unique_ptr<X509, X509Free>;

constexpr long kDaySeconds = 24L * 60 * 60;

void check(bool ok, const char *what)
{
    if (!ok)
        throw std::runtime_error(std::string("test certificates: ") + what);
}

// P-256 keys take microseconds to make, RSA keys far longer; tests make several per run.
Pkey makeKey()
{
    Pkey key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key generation failed");
    return key;
}

void setRandomSerial(X509 *cert)
{
    unsigned char bytes[16];
    check(RAND_bytes(bytes, sizeof bytes) == 1, "no random bytes");
    bytes[0] &= 0x7f; // serial numbers are positive
    std::unique_ptr<BIGNUM, BignumFree> bn(BN_bin2bn(bytes, sizeof bytes, nullptr));
    // The number is written straight into the serial field inside the certificate, which keeps
    // ownership of it; only the BIGNUM needs freeing.
    check(bn && BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert)) != nullptr,
          "serial number");
}

// The name belongs to the certificate, so the entries land there directly. The length of -1 makes
// OpenSSL measure the string itself.
void setCommonName(X509_NAME *name, const char *commonName)
{
    check(X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                     reinterpret_cast<const unsigned char *>("Orvo Tests"), -1, -1,
                                     0) == 1,
          "organization");
    check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                     reinterpret_cast<const unsigned char *>(commonName), -1, -1,
                                     0) == 1,
          "common name");
}

void addExtension(X509 *cert, X509 *issuer, int nid, const char *value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // Values such as "hash" and "keyid:always" are computed from the certificates given here, so
    // the subject's public key must be set before this is called.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    std::unique_ptr<X509_EXTENSION, ExtensionFree> ext(
        X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
    check(ext != nullptr, "extension");
    // X509_add_ext stores a copy, so the local extension is still freed on return.
    check(X509_add_ext(cert, ext.get(), -1) == 1, "adding an extension");
}

// A certificate for `key`, valid from a day ago for thirty days. With no issuer it signs itself.
Cert makeCertificate(EVP_PKEY *key, const char *commonName, X509 *issuer)
{
    Cert cert(X509_new());
    check(cert != nullptr, "allocation");
    check(X509_set_version(cert.get(), 2) == 1, "version"); // v3, for extensions
    setRandomSerial(cert.get());
    check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), -kDaySeconds) != nullptr, "not before");
    check(X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30 * kDaySeconds) != nullptr,
          "not after");
    check(X509_set_pubkey(cert.get(), key) == 1, "public key");
    setCommonName(X509_get_subject_name(cert.get()), commonName);
    // With no issuer, the certificate's own subject is copied as the issuer name, which is why the
    // subject has to be set first.
    X509 *signer = issuer ? issuer : cert.get();
    check(X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)) == 1, "issuer");
    // Not signed yet: the caller adds the extensions and then calls sign().
    return cert;
}

void sign(X509 *cert, EVP_PKEY *issuerKey)
{
    // X509_sign returns the signature's size, and 0 on failure, hence the comparison with zero
    // instead of one.
    check(X509_sign(cert, issuerKey, EVP_sha256()) > 0, "signing");
}

QByteArray bioBytes(BIO *bio)
{
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    // The data pointer belongs to the BIO, so the bytes are copied out before the caller frees it.
    return QByteArray(data, static_cast<qsizetype>(size));
}

QByteArray certificatePem(X509 *cert)
{
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    check(bio && PEM_write_bio_X509(bio.get(), cert) == 1, "writing a certificate");
    return bioBytes(bio.get());
}

QByteArray keyPem(EVP_PKEY *key)
{
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    // With no cipher given, the key is written unencrypted and can be loaded without a password.
    check(bio &&
              PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "writing a key");
    return bioBytes(bio.get());
}

// The key is kept beside the certificate because issuing another certificate needs both.
struct Authority {
    Pkey key;
    Cert cert;
};

Authority makeAuthority(const char *commonName)
{
    Pkey key = makeKey();
    Cert cert = makeCertificate(key.get(), commonName, nullptr);
    addExtension(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    // The server certificate's authority key identifier is taken from this extension, so it must
    // be present before anything is issued.
    addExtension(cert.get(), cert.get(), NID_subject_key_identifier, "hash");
    sign(cert.get(), key.get());
    return {std::move(key), std::move(cert)};
}

TestCertificates makeCertificates()
{
    const Authority ca = makeAuthority("Orvo Test CA");
    const Authority other = makeAuthority("Orvo Unrelated Test CA");

    Pkey serverKey = makeKey();
    Cert server = makeCertificate(serverKey.get(), "localhost", ca.cert.get());
    addExtension(server.get(), ca.cert.get(), NID_basic_constraints, "critical,CA:FALSE");
    addExtension(server.get(), ca.cert.get(), NID_key_usage,
                 "critical,digitalSignature,keyAgreement");
    addExtension(server.get(), ca.cert.get(), NID_ext_key_usage, "serverAuth");
    addExtension(server.get(), ca.cert.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    addExtension(server.get(), ca.cert.get(), NID_subject_key_identifier, "hash");
    addExtension(server.get(), ca.cert.get(), NID_authority_key_identifier, "keyid:always");
    // Signed with the authority's key, not the server's own, which is what makes it verify against
    // caPem.
    sign(server.get(), ca.key.get());

    TestCertificates result;
    result.caPem = certificatePem(ca.cert.get());
    result.serverCertificatePem = certificatePem(server.get());
    result.serverKeyPem = keyPem(serverKey.get());
    // Only this authority's certificate is kept. Nothing here is issued by it, so a client that
    // trusts it alone cannot verify the server.
    result.otherCaPem = certificatePem(other.cert.get());
    return result;
}

} // namespace

const TestCertificates &TestCertificates::shared()
{
    // A local static is initialised once even when several threads arrive together. If the
    // creation throws, the next call tries again.
    static const TestCertificates certificates = makeCertificates();
    return certificates;
}

} // namespace orvo::test
