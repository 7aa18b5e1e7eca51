// Built-in RSA against openssl: keys openssl made, signatures and ciphertexts
// in both directions, generated keys, and hostile keys and signatures.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "RsaTestUtil.h"
#include "toolkit/common/CvErrors.h"
#include "toolkit/common/CvUtils.h"
#include "toolkit/crypto/CvAlgorithmIdentifier.h"
#include "toolkit/crypto/CvCryptoProvBuiltIn.h"
#include "toolkit/crypto/CvCryptoProvBuiltInPKI.h"
#include "toolkit/crypto/CvCryptoProvManager.h"
#include "toolkit/crypto/CvDER.h"
#include "toolkit/crypto/CvPublicKeyCrypto.h"

namespace corvane {
namespace {

using namespace std::string_literals;
using testutil::OpenSSLKeys;
using testutil::ReadFile;
using testutil::RunTool;
using testutil::ScratchDir;
using testutil::WriteFile;

const std::string kSHA3_256OID = "\x60\x86\x48\x01\x65\x03\x04\x02\x08";

class RsaTest : public ::testing::Test {
 protected:
  void SetUp() override { TAVRA_REQUIRE_TOOL("openssl"); }

  static std::unique_ptr<TOvRSAKeyMaterial> SecretFromFile(const std::string& path) {
    auto material = std::make_unique<TOvRSAKeyMaterial>();
    material->LoadSecret(ReadFile(path));
    return material;
  }
  static std::unique_ptr<TOvRSAKeyMaterial> PublicFromFile(const std::string& path) {
    auto material = std::make_unique<TOvRSAKeyMaterial>();
    material->LoadPublic(ReadFile(path));
    return material;
  }
  // The PKCS#1 RSAPrivateKey of an openssl key file.
  static std::string PKCS1Der(const std::string& path) {
    return RunTool("openssl rsa -in '" + path + "' -traditional -outform DER", false).output;
  }

  ScratchDir dir_;
};

template <typename F>
std::string ErrorOf(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no exception";
}

// ---------------------------------------------------------------------------
// Signatures

TEST_F(RsaTest, OurPKCS1SignaturesVerifyWithOpenSSL) {
  const std::string data = testutil::RandomBytes(5000, 42);
  const std::string dataFile = dir_.File("data");
  WriteFile(dataFile, data);
  struct Case {
    int bits;
    const char* digest;
    int32_t hash;
  };
  const Case cases[] = {{2048, "sha256", ALG_SHA256}, {2048, "sha1", ALG_SHA1},
                        {2048, "sha384", ALG_SHA384}, {2048, "sha512", ALG_SHA512},
                        {3072, "sha256", ALG_SHA256}, {4096, "sha256", ALG_SHA256}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bits) + " " + c.digest);
    auto key = SecretFromFile(OpenSSLKeys::Instance().RSA(c.bits));
    TOvRSAPublicKeyCrypto crypto;
    crypto.SetKeyMaterial(key.get());
    crypto.SetHashAlgorithm(c.hash);
    const std::string sig = crypto.SignDetached(data);
    EXPECT_EQ(sig.size(), static_cast<size_t>(c.bits / 8));
    WriteFile(dir_.File("sig"), sig);
    const auto check = RunTool(std::string("openssl dgst -") + c.digest + " -verify '" +
                               OpenSSLKeys::Instance().RSAPublic(c.bits) + "' -signature '" +
                               dir_.File("sig") + "' '" + dataFile + "'");
    EXPECT_EQ(check.status, 0) << check.output;
    EXPECT_NE(check.output.find("Verified OK"), std::string::npos) << check.output;
  }
}

TEST_F(RsaTest, OpenSSLSignaturesVerifyWithOursAndAFlippedBitFails) {
  const std::string dataFile = dir_.File("data");
  WriteFile(dataFile, "The signed byte ranges of a PDF");
  for (int bits : {2048, 3072}) {
    const auto made = RunTool("openssl dgst -sha256 -sign '" + OpenSSLKeys::Instance().RSA(bits) +
                              "' -out '" + dir_.File("sig") + "' '" + dataFile + "'");
    ASSERT_EQ(made.status, 0) << made.output;
    std::string sig = ReadFile(dir_.File("sig"));
    auto key = PublicFromFile(OpenSSLKeys::Instance().RSAPublic(bits));
    TOvRSAPublicKeyCrypto crypto(oid::SHA256_RSA);
    crypto.SetKeyMaterial(key.get());
    EXPECT_EQ(crypto.VerifyDetached(ReadFile(dataFile), sig), VERIFY_VALID);
    // The digest given as input (how the message verifier uses it).
    crypto.SetInputIsHash(true);
    EXPECT_EQ(crypto.VerifyDetached(testutil::OpenSSLDigest("sha256", ReadFile(dataFile)), sig),
              VERIFY_VALID);
    crypto.SetInputIsHash(false);
    sig[sig.size() / 2] ^= 0x10;
    EXPECT_EQ(crypto.VerifyDetached(ReadFile(dataFile), sig), VERIFY_INVALID);
  }
}

TEST_F(RsaTest, PSSBothWays) {
  const std::string dataFile = dir_.File("data");
  WriteFile(dataFile, testutil::RandomBytes(1000, 7));
  const std::string priv = OpenSSLKeys::Instance().RSA(2048),
                    pub = OpenSSLKeys::Instance().RSAPublic(2048);
  auto key = SecretFromFile(priv);
  TOvRSAPublicKeyCrypto crypto(oid::RSASSA_PSS);
  crypto.SetKeyMaterial(key.get());
  crypto.SetHashAlgorithm(ALG_SHA256);
  crypto.SetSaltSize(32);
  WriteFile(dir_.File("sig"), crypto.SignDetached(ReadFile(dataFile)));
  const auto check = RunTool(
      "openssl dgst -sha256 -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:-1 -verify '" +
      pub + "' -signature '" + dir_.File("sig") + "' '" + dataFile + "'");
  EXPECT_NE(check.output.find("Verified OK"), std::string::npos) << check.output;

  const auto made = RunTool(
      "openssl dgst -sha256 -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:-1 -sign '" +
      priv + "' -out '" + dir_.File("sig2") + "' '" + dataFile + "'");
  ASSERT_EQ(made.status, 0) << made.output;
  std::string sig = ReadFile(dir_.File("sig2"));
  EXPECT_EQ(crypto.VerifyDetached(ReadFile(dataFile), sig), VERIFY_VALID);
  crypto.SetSaltSize(20);  // a different salt length is a different encoding
  EXPECT_EQ(crypto.VerifyDetached(ReadFile(dataFile), sig), VERIFY_INVALID);
  crypto.SetSaltSize(32);
  sig[5] ^= 1;
  EXPECT_EQ(crypto.VerifyDetached(ReadFile(dataFile), sig), VERIFY_INVALID);
}

TEST_F(RsaTest, PSSKeyFromPKCS8) {
  const std::string priv = OpenSSLKeys::Instance().Private(
      "pss",
      "-algorithm RSA-PSS -pkeyopt rsa_keygen_bits:2048 -pkeyopt rsa_pss_keygen_md:sha256 "
      "-pkeyopt rsa_pss_keygen_mgf1_md:sha256 -pkeyopt rsa_pss_keygen_saltlen:32");
  auto key = SecretFromFile(priv);
  EXPECT_EQ(key->KeyFormat(), RSA_KEY_FORMAT_PSS);
  EXPECT_EQ(key->StoreFormat(), RSA_STORE_FORMAT_PKCS8);
  EXPECT_EQ(key->HashAlgorithm(), ALG_SHA256);
  EXPECT_EQ(key->SaltSize(), 32);
  // A key restricted to PSS does not make PKCS#1 v1.5 signatures.
  TOvRSAPublicKeyCrypto pkcs1(oid::SHA256_RSA);
  pkcs1.SetKeyMaterial(key.get());
  EXPECT_EQ(ErrorOf([&] { pkcs1.SignDetached("x"); }), "Invalid key material type");

  const std::string dataFile = dir_.File("data");
  WriteFile(dataFile, "pss key");
  TOvRSAPublicKeyCrypto pss(oid::RSASSA_PSS);
  pss.SetKeyMaterial(key.get());
  pss.SetHashAlgorithm(ALG_SHA256);
  WriteFile(dir_.File("sig"), pss.SignDetached(ReadFile(dataFile)));
  const auto check = RunTool("openssl dgst -sha256 -sigopt rsa_padding_mode:pss -verify '" +
                             OpenSSLKeys::Instance().Public("pss", "") + "' -signature '" +
                             dir_.File("sig") + "' '" + dataFile + "'");
  EXPECT_NE(check.output.find("Verified OK"), std::string::npos) << check.output;
  // Its public half carries the RSASSA-PSS identifier.
  auto pub = PublicFromFile(OpenSSLKeys::Instance().Public("pss", ""));
  EXPECT_EQ(pub->KeyFormat(), RSA_KEY_FORMAT_PSS);
}

// ---------------------------------------------------------------------------
// Encryption

TEST_F(RsaTest, EncryptionBothWays) {
  const std::string priv = OpenSSLKeys::Instance().RSA(2048),
                    pub = OpenSSLKeys::Instance().RSAPublic(2048);
  auto secret = SecretFromFile(priv);
  auto publicKey = PublicFromFile(pub);
  const std::string message = "session key 0123456789abcdef";
  WriteFile(dir_.File("msg"), message);
  struct Case {
    int32_t scheme;
    int32_t hash;
    std::string label;
    std::string opts;
  };
  const Case cases[] = {
      {RSA_SCHEME_PKCS1, ALG_SHA1, "", "-pkeyopt rsa_padding_mode:pkcs1"},
      {RSA_SCHEME_OAEP, ALG_SHA1, "", "-pkeyopt rsa_padding_mode:oaep"},
      {RSA_SCHEME_OAEP, ALG_SHA256, "",
       "-pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha256"},
      {RSA_SCHEME_OAEP, ALG_SHA1, "lbl",
       "-pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_label:6c626c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.opts);
    TOvRSAPublicKeyCrypto enc;
    enc.SetScheme(c.scheme);
    enc.SetHashAlgorithm(c.hash);
    enc.SetStrLabel(c.label);
    enc.SetKeyMaterial(publicKey.get());
    const std::string cipher = enc.Encrypt(message);
    EXPECT_EQ(cipher.size(), 256u);
    WriteFile(dir_.File("ct"), cipher);
    const auto dec = RunTool("openssl pkeyutl -decrypt -inkey '" + priv + "' " + c.opts + " -in '" +
                             dir_.File("ct") + "' -out '" + dir_.File("pt") + "'");
    EXPECT_EQ(dec.status, 0) << dec.output;
    EXPECT_EQ(ReadFile(dir_.File("pt")), message);

    const auto made = RunTool("openssl pkeyutl -encrypt -pubin -inkey '" + pub + "' " + c.opts +
                              " -in '" + dir_.File("msg") + "' -out '" + dir_.File("ct2") + "'");
    ASSERT_EQ(made.status, 0) << made.output;
    TOvRSAPublicKeyCrypto decr;
    decr.SetScheme(c.scheme);
    decr.SetHashAlgorithm(c.hash);
    decr.SetStrLabel(c.label);
    decr.SetKeyMaterial(secret.get());
    EXPECT_EQ(decr.Decrypt(ReadFile(dir_.File("ct2"))), message);
    std::string bad = ReadFile(dir_.File("ct2"));
    bad[100] ^= 4;
    EXPECT_EQ(ErrorOf([&] { decr.Decrypt(bad); }), "Decryption failed");
  }
  TOvRSAPublicKeyCrypto enc;
  enc.SetKeyMaterial(publicKey.get());
  EXPECT_EQ(ErrorOf([&] { enc.Encrypt(std::string(257, 'x')); }), "Input is too long");
  TOvRSAPublicKeyCrypto pss(oid::RSASSA_PSS);
  pss.SetKeyMaterial(publicKey.get());
  EXPECT_EQ(ErrorOf([&] { pss.Encrypt("x"); }), "Unsupported operation");
}

// ---------------------------------------------------------------------------
// Keys

TEST_F(RsaTest, GeneratedKeysPassOpenSSLCheck) {
  for (int bits : {1024, 2048}) {
    SCOPED_TRACE(bits);
    TOvRSAKeyMaterial key;
    key.Generate(bits);
    EXPECT_EQ(key.Bits(), bits);
    EXPECT_TRUE(key.IsValid());
    key.SetPEMOutput(true);
    WriteFile(dir_.File("gen.pem"), key.SaveSecretBytes());
    const auto check = RunTool("openssl rsa -check -noout -in '" + dir_.File("gen.pem") + "'");
    EXPECT_EQ(check.status, 0) << check.output;
    EXPECT_NE(check.output.find("RSA key ok"), std::string::npos) << check.output;
    // Our public encoding is byte for byte openssl's.
    key.SetPEMOutput(false);
    const auto spki =
        RunTool("openssl rsa -in '" + dir_.File("gen.pem") + "' -pubout -outform DER", false);
    EXPECT_EQ(key.SavePublicBytes(), spki.output);
    // And openssl accepts what the generated key signs.
    TOvRSAPublicKeyCrypto crypto(oid::SHA256_RSA);
    crypto.SetKeyMaterial(&key);
    WriteFile(dir_.File("data"), "generated");
    WriteFile(dir_.File("sig"), crypto.SignDetached("generated"));
    WriteFile(dir_.File("gen.pub"), key.SavePublicBytes());
    const auto verify =
        RunTool("openssl dgst -sha256 -keyform DER -verify '" + dir_.File("gen.pub") +
                "' -signature '" + dir_.File("sig") + "' '" + dir_.File("data") + "'");
    EXPECT_NE(verify.output.find("Verified OK"), std::string::npos) << verify.output;
  }
  TOvRSAKeyMaterial tooBig;
  EXPECT_EQ(ErrorOf([&] { tooBig.Generate(8200); }), "Public key is too long");
}

TEST_F(RsaTest, KeyFormatsLoadAndSave) {
  const std::string priv = OpenSSLKeys::Instance().RSA(2048);
  const std::string pkcs1 = PKCS1Der(priv);
  TOvRSAKeyMaterial fromPkcs1;
  fromPkcs1.LoadSecret(pkcs1);
  EXPECT_EQ(fromPkcs1.StoreFormat(), RSA_STORE_FORMAT_PLAIN);
  EXPECT_EQ(fromPkcs1.SaveSecretBytes(), pkcs1);  // kept exactly as imported
  auto fromPkcs8Pem = SecretFromFile(priv);
  EXPECT_TRUE(fromPkcs8Pem->Equals(fromPkcs1, false));
  const std::string pkcs8Der =
      RunTool("openssl pkcs8 -topk8 -nocrypt -in '" + priv + "' -outform DER", false).output;
  EXPECT_EQ(fromPkcs8Pem->SaveSecretBytes(), pkcs8Der);

  // Public halves: SubjectPublicKeyInfo and a bare RSAPublicKey, PEM and DER.
  const std::string rsaPub =
      RunTool("openssl rsa -in '" + priv + "' -RSAPublicKey_out -outform DER", false).output;
  const std::string rsaPubPem =
      RunTool("openssl rsa -in '" + priv + "' -RSAPublicKey_out", false).output;
  for (const std::string& form :
       {rsaPub, rsaPubPem, ReadFile(OpenSSLKeys::Instance().RSAPublic(2048))}) {
    TOvRSAKeyMaterial pub;
    pub.LoadPublic(form);
    EXPECT_TRUE(pub.Equals(fromPkcs1, true));
    EXPECT_FALSE(pub.SecretKeyExists());
  }
  EXPECT_EQ(fromPkcs1.PublicModulus().size(), 256u);
  EXPECT_EQ(fromPkcs1.PublicExponent(), "\x01\x00\x01"s);

  // Assign keeps using the other's provider; Clone copies the secret part.
  TOvRSAKeyMaterial copy;
  copy.Assign(fromPkcs1);
  EXPECT_TRUE(copy.Equals(fromPkcs1, false));
  EXPECT_EQ(copy.KeyProvider(), fromPkcs1.KeyProvider());
  auto clone = fromPkcs1.Clone();
  EXPECT_TRUE(clone->Equals(fromPkcs1, false));

  // Encrypted keys need ciphers this toolkit does not carry.
  const auto enc8 = RunTool(
      "openssl pkcs8 -topk8 -in '" + priv + "' -passout pass:secret -v2 aes-128-cbc", false);
  TOvRSAKeyMaterial encrypted;
  EXPECT_EQ(ErrorOf([&] { encrypted.LoadSecret(enc8.output); }),
            "Unsupported algorithm: 1.2.840.113549.1.5.13");
  const auto encPem =
      RunTool("openssl rsa -in '" + priv + "' -traditional -aes128 -passout pass:secret", false);
  EXPECT_EQ(ErrorOf([&] { encrypted.LoadSecret(encPem.output); }), "Invalid PEM data");
  EXPECT_EQ(ErrorOf([&] { encrypted.LoadSecret("-----BEGIN RSA PRIVATE KEY-----\nAAA\n"); }),
            "Invalid PEM data");
}

TEST_F(RsaTest, MalformedKeysAreRefused) {
  const std::string pkcs1 = PKCS1Der(OpenSSLKeys::Instance().RSA(2048));
  TOvRSAKeyMaterial key;
  for (size_t cut : {size_t{0}, size_t{1}, size_t{10}, pkcs1.size() / 2, pkcs1.size() - 1}) {
    EXPECT_EQ(ErrorOf([&] { key.LoadSecret(pkcs1.substr(0, cut)); }), "Invalid secret key") << cut;
  }
  EXPECT_EQ(ErrorOf([&] { key.LoadSecret(pkcs1 + "\x00"s); }), "Invalid secret key");

  // A public key with an even modulus.
  TOvMPInt n = TOvMPInt::FromBytes(testutil::RandomBytes(256, 3));
  if (n.IsOdd()) n = TOvMPInt::Add(n, TOvMPInt(1));
  const std::string evenRaw = DERSequence(DERInteger(n) + DERInteger(TOvMPInt(65537)));
  EXPECT_EQ(ErrorOf([&] { key.LoadPublic(evenRaw); }), "Invalid public key");
  // An exponent of 300 bits would make every verification a full-size exponentiation.
  TOvMPInt bigE = TOvMPInt::Add(TOvMPInt::ShiftLeft(TOvMPInt(1), 299), TOvMPInt(1));
  const std::string slowRaw =
      DERSequence(DERInteger(TOvMPInt::Add(n, TOvMPInt(1))) + DERInteger(bigE));
  EXPECT_EQ(ErrorOf([&] { key.LoadPublic(slowRaw); }), "Invalid public key");
  const std::string spki = ReadFile(OpenSSLKeys::Instance().RSAPublic(2048));
  EXPECT_EQ(ErrorOf([&] { key.LoadPublic(spki.substr(0, spki.size() / 2)); }), "Invalid PEM data");
  const std::string spkiDer =
      RunTool(
          "openssl pkey -pubin -in '" + OpenSSLKeys::Instance().RSAPublic(2048) + "' -outform DER",
          false)
          .output;
  EXPECT_EQ(ErrorOf([&] { key.LoadPublic(spkiDer.substr(0, spkiDer.size() - 3)); }),
            "Invalid public key");

  // A private key whose CRT exponent dP is wrong: the result fails the public
  // check, so nothing is released (a released value would factor n).
  TCvDERReader outer(pkcs1);
  std::string_view body;
  ASSERT_TRUE(outer.Read(DER_SEQUENCE, body));
  TCvDERReader seq(body);
  TOvMPInt v[9];
  ASSERT_TRUE(ReadDERInteger(seq, v[0], true));
  for (int i = 1; i < 9; ++i) ASSERT_TRUE(ReadDERInteger(seq, v[i]));
  v[6] = TOvMPInt::Sub(v[6], TOvMPInt(2));
  std::string bodyOut;
  for (const auto& x : v) bodyOut += DERInteger(x);
  TOvRSAKeyMaterial faulty;
  faulty.LoadSecret(DERSequence(bodyOut));
  EXPECT_FALSE(faulty.IsValid());
  TOvRSAPublicKeyCrypto crypto(oid::SHA256_RSA);
  crypto.SetKeyMaterial(&faulty);
  EXPECT_EQ(ErrorOf([&] { crypto.SignDetached("data"); }), "Signing failed");
}

// ---------------------------------------------------------------------------
// Verification follows RFC 8017 8.2.2

class RsaVerifyTest : public RsaTest {
 protected:
  void SetUp() override {
    RsaTest::SetUp();
    key_ = SecretFromFile(OpenSSLKeys::Instance().RSA(2048));
    crypto_ = std::make_unique<TOvRSAPublicKeyCrypto>(oid::SHA256_RSA);
    crypto_->SetKeyMaterial(key_.get());
    n_ = TOvMPInt::FromBytes(key_->PublicModulus());
  }
  std::unique_ptr<TOvRSAKeyMaterial> key_;
  std::unique_ptr<TOvRSAPublicKeyCrypto> crypto_;
  TOvMPInt n_;
};

TEST_F(RsaVerifyTest, SignatureOfKMinusOneOctetsIsRefused) {
  // A signature whose first octet is zero, written without it.
  std::string data, sig;
  for (int i = 0; i < 4000; ++i) {
    data = "message " + std::to_string(i);
    sig = crypto_->SignDetached(data);
    if (sig[0] == '\0') break;
  }
  ASSERT_EQ(sig[0], '\0');
  ASSERT_EQ(sig.size(), 256u);  // exactly k octets, leading zero kept
  EXPECT_EQ(crypto_->VerifyDetached(data, sig), VERIFY_VALID);
  WriteFile(dir_.File("data"), data);
  WriteFile(dir_.File("sig"), sig);
  const auto check =
      RunTool("openssl dgst -sha256 -verify '" + OpenSSLKeys::Instance().RSAPublic(2048) +
              "' -signature '" + dir_.File("sig") + "' '" + dir_.File("data") + "'");
  EXPECT_NE(check.output.find("Verified OK"), std::string::npos) << check.output;
  EXPECT_EQ(crypto_->VerifyDetached(data, sig.substr(1)), VERIFY_INVALID);
}

TEST_F(RsaVerifyTest, SignaturePlusModulusIsRefused) {
  // s + n still fits in k octets for small s and is congruent to s.
  const TOvMPInt room = TOvMPInt::Sub(TOvMPInt::ShiftLeft(TOvMPInt(1), 2048), n_);
  std::string data, sig;
  bool found = false;
  for (int i = 0; i < 400 && !found; ++i) {
    data = "message " + std::to_string(i);
    sig = crypto_->SignDetached(data);
    found = TOvMPInt::Compare(TOvMPInt::FromBytes(sig), room) < 0;
  }
  ASSERT_TRUE(found);
  const std::string shifted = TOvMPInt::Add(TOvMPInt::FromBytes(sig), n_).ToBytes(256);
  EXPECT_EQ(crypto_->VerifyDetached(data, sig), VERIFY_VALID);
  EXPECT_EQ(crypto_->VerifyDetached(data, shifted), VERIFY_INVALID);
  EXPECT_EQ(crypto_->VerifyDetached(data, n_.ToBytes(256)), VERIFY_INVALID);
  EXPECT_EQ(crypto_->VerifyDetached(data, std::string(256, '\xFF')), VERIFY_INVALID);
}

TEST_F(RsaVerifyTest, DigestInfoMustNameTheExpectedHash) {
  const std::string digest = testutil::OpenSSLDigest("sha256", "contract");
  ASSERT_EQ(digest.size(), 32u);
  // Same digest octets under another 32-octet hash's OID.
  TOvRSAPublicKeyCrypto signer(oid::SHA256_RSA);
  signer.SetKeyMaterial(key_.get());
  signer.SetInputIsHash(true);
  signer.SetHashFuncOID(kSHA3_256OID);
  const std::string foreign = signer.SignDetached(digest);
  crypto_->SetInputIsHash(true);
  EXPECT_EQ(crypto_->VerifyDetached(digest, foreign), VERIFY_INVALID);
  signer.SetHashFuncOID("");
  EXPECT_EQ(crypto_->VerifyDetached(digest, signer.SignDetached(digest)), VERIFY_VALID);
  // A DigestInfo without the NULL parameters is the same algorithm.
  const std::string em = *EncodePKCS1Signature(BuildDigestInfo(oid::SHA256, digest, false), 256);
  auto& rsaKey = dynamic_cast<TOvBuiltInRSACryptoKey&>(*key_->Key());
  const std::string noNull = rsaKey.PrivateOperation().Apply(em);
  EXPECT_EQ(crypto_->VerifyDetached(digest, noNull), VERIFY_VALID);
}

// ---------------------------------------------------------------------------
// Private operation, sizes and the provider

TEST_F(RsaTest, PrivateOperationIsBlinded) {
  auto key = SecretFromFile(OpenSSLKeys::Instance().RSA(2048));
  auto& op = dynamic_cast<TOvBuiltInRSACryptoKey&>(*key->Key()).PrivateOperation();
  const std::string input = TOvMPInt(0x1234567).ToBytes(256);
  const std::string first = op.Apply(input);
  const TOvMPInt seen1 = op.LastExponentiated();
  const std::string second = op.Apply(input);
  const TOvMPInt seen2 = op.LastExponentiated();
  EXPECT_EQ(first, second);
  EXPECT_FALSE(seen1 == TOvMPInt::FromBytes(input));
  EXPECT_FALSE(seen1 == seen2);
  // And the result is the textbook c^d mod n.
  const TOvMPInt n = TOvMPInt::FromBytes(key->PublicModulus());
  EXPECT_EQ(
      TOvMPInt::FromBytes(first),
      TOvMPInt::ModPow(TOvMPInt::FromBytes(input), TOvMPInt::FromBytes(key->PrivateExponent()), n));
}

TEST_F(RsaTest, SignaturesAreExactlyModulusLength) {
  // 2040 bits: 255 octets, not a whole number of 32-bit words.
  const std::string priv =
      OpenSSLKeys::Instance().Private("rsa2040", "-algorithm RSA -pkeyopt rsa_keygen_bits:2040");
  auto key = SecretFromFile(priv);
  TOvRSAPublicKeyCrypto crypto(oid::SHA256_RSA);
  crypto.SetKeyMaterial(key.get());
  size_t size = 0;
  crypto.SignDetached("odd", 3, nullptr, size);
  EXPECT_EQ(size, 255u);
  const std::string sig = crypto.SignDetached("odd");
  EXPECT_EQ(sig.size(), 255u);
  WriteFile(dir_.File("data"), "odd");
  WriteFile(dir_.File("sig"), sig);
  const auto check =
      RunTool("openssl dgst -sha256 -verify '" + OpenSSLKeys::Instance().Public("rsa2040", "") +
              "' -signature '" + dir_.File("sig") + "' '" + dir_.File("data") + "'");
  EXPECT_NE(check.output.find("Verified OK"), std::string::npos) << check.output;
}

TEST_F(RsaTest, FrontEndSizesAndErrors) {
  auto key = SecretFromFile(OpenSSLKeys::Instance().RSA(2048));
  TOvRSAPublicKeyCrypto crypto;
  crypto.SetKeyMaterial(key.get());
  size_t size = 0;
  crypto.SignDetached("abc", 3, nullptr, size);
  EXPECT_EQ(size, 256u);
  char small[100];
  size = sizeof small;
  EXPECT_EQ(ErrorOf([&] { crypto.SignDetached("abc", 3, small, size); }),
            "Output buffer is too small");
  crypto.SetOutputEncoding(pkeBase64);
  size = 0;
  crypto.SignDetached("abc", 3, nullptr, size);
  EXPECT_EQ(size, 344u);
  std::string b64(size, '\0');
  crypto.SignDetached("abc", 3, b64.data(), size);
  ByteString decoded;
  EXPECT_EQ(Base64DecodeString(b64.substr(0, size), decoded), BASE64_OK);
  EXPECT_EQ(decoded.size(), 256u);

  EXPECT_EQ(ErrorOf([] { TOvRSAPublicKeyCrypto dsa(oid::DSA); }),
            "Unsupported algorithm: 1.2.840.10040.4.1");
  EXPECT_EQ(ErrorOf([] { TOvRSAPublicKeyCrypto odd(int32_t{5}); }), "Unsupported algorithm: 5");
  TOvRSAPublicKeyCrypto noKey;
  EXPECT_EQ(ErrorOf([&] { noKey.SignDetached("x"); }), "Secret key not found");
  auto pub = PublicFromFile(OpenSSLKeys::Instance().RSAPublic(2048));
  noKey.SetKeyMaterial(pub.get());
  EXPECT_EQ(ErrorOf([&] { noKey.SignDetached("x"); }), "Secret key not found");

  TOvRSAPublicKeyCrypto pss(oid::RSASSA_PSS);
  pss.SetKeyMaterial(key.get());
  pss.SetTrailerField(2);
  EXPECT_EQ(ErrorOf([&] { pss.SignDetached("x"); }), "Unsupported property value (2/513)");
  TOvRSAPublicKeyCrypto oaep(oid::RSAES_OAEP);
  oaep.SetKeyMaterial(key.get());
  EXPECT_EQ(ErrorOf([&] { oaep.SignDetached("x"); }), "Unsupported operation");
}

TEST_F(RsaTest, SmallKeysAndThePaddingLayout) {
  auto key512 = SecretFromFile(OpenSSLKeys::Instance().RSA(512));
  TOvRSAPublicKeyCrypto sha512(oid::SHA512_RSA);
  sha512.SetKeyMaterial(key512.get());
  EXPECT_EQ(ErrorOf([&] { sha512.SignDetached("x"); }), "Signing failed");

  auto key1024 = SecretFromFile(OpenSSLKeys::Instance().RSA(1024));
  TOvRSAPublicKeyCrypto sha1(oid::SHA1_RSA);
  sha1.SetKeyMaterial(key1024.get());
  const std::string sig = sha1.SignDetached("x");
  const std::string em = RSAPublicApply(TOvMPInt::FromBytes(key1024->PublicModulus()),
                                        TOvMPInt::FromBytes(key1024->PublicExponent()), sig);
  ASSERT_EQ(em.size(), 128u);
  EXPECT_EQ(em.substr(0, 2), "\x00\x01"s);
  EXPECT_EQ(em.substr(2, 90), std::string(90, '\xFF'));
  EXPECT_EQ(em[92], '\0');
  EXPECT_EQ(em.substr(93, 15), "\x30\x21\x30\x09\x06\x05\x2B\x0E\x03\x02\x1A\x05\x00\x04\x14"s);
}

TEST_F(RsaTest, ProviderDispatchesToTheEngine) {
  auto* provider = TOvBuiltInCryptoProvider::DefaultInstanceOfClass();
  auto key = SecretFromFile(OpenSSLKeys::Instance().RSA(2048));
  EXPECT_EQ(key->KeyProvider(), DefaultCryptoProviderManager()->DefaultProvider());
  EXPECT_TRUE(provider->IsOperationSupported(coSignDetached, ALG_RSA, 0, key->Key(), nullptr));
  EXPECT_EQ(DefaultCryptoProviderManager()->GetSuitableProvider(coSignDetached, ALG_RSA, 0,
                                                                key->Key(), nullptr),
            provider);
  const size_t contexts = provider->ContextCount();
  size_t size = 0;
  provider->Sign(ALG_RSA, key->Key(), true, "abc", 3, nullptr, size, nullptr);
  EXPECT_EQ(size, 256u);
  EXPECT_EQ(provider->ContextCount(), contexts);
  std::string sig(size, '\0');
  provider->SignByOID(oid::SHA256_RSA, {}, key->Key(), true, "abc", 3, sig.data(), size, nullptr);
  sig.resize(size);
  EXPECT_EQ(provider->VerifyDetachedByOID(oid::SHA256_RSA, {}, key->Key(), "abc", 3, sig.data(),
                                          sig.size(), nullptr),
            VERIFY_VALID);
  EXPECT_EQ(provider->VerifyDetachedByOID(oid::SHA1_RSA, {}, key->Key(), "abc", 3, sig.data(),
                                          sig.size(), nullptr),
            VERIFY_INVALID);
  EXPECT_EQ(provider->ContextCount(), contexts);
  // The key's properties.
  EXPECT_EQ(key->Key()->GetKeyProp(PROP_KEY_FORMAT, ""), "pkcs#1");
  EXPECT_EQ(key->Key()->KeyBits(), 2048);
}

}  // namespace
}  // namespace corvane
