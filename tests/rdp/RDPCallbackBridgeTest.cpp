/*
 * Calls the slots of an RDPCallbackBox directly, in the place of the RDP library, and checks how
 * the box answers logins and certificates from the vault, the trust store and the user's prompts.
 * A test queues scripted answers first, calls a slot through the table from callbacks(), then
 * reads back the questions asked and what was stored. Slots that may wait for a prompt run on a
 * second thread; those expected to answer at once are called on the test's own thread. A login
 * slot returns 1 or 0, the certificate slot 2 or 0.
 */
#include "RDPFakes.h"
#include "RDPTestEnvironment.h"

#include "credentials/SecretVault.h"
#include "rdp/RDPCallbackBridge.h"
#include "rdp/RDPController.h"
#include "support/Wait.h"

#include <QFile>
#include <QTemporaryDir>
#include <cstring>
#include <future>
#include <gtest/gtest.h>

using namespace kol;
using namespace kol::test;

namespace {

// FreeRDP's current values, as the layer hands them: fresh strdup'ed copies.
struct Handed {
    // The slot receives the addresses of these pointers and may put other strings in their place.
    // Whatever they hold at the end goes to free(), so a replacement has to come from malloc or
    // strdup.
    char* user;
    char* password;
    char* domain;
    explicit Handed(const char* u = "", const char* p = "", const char* d = "")
        : user(strdup(u)), password(strdup(p)), domain(strdup(d))
    {
    }
    ~Handed()
    {
        free(user);
        free(password);
        free(domain);
    }
};

// Each test gets its own directory, vault and prompts, so pins and passwords do not carry over
// from one test to the next.
class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vault = memoryVault(dir);
    }

    // The box gets a bare pointer to the vault, which the fixture owns, so it must not be used
    // after the fixture is gone.
    std::shared_ptr<RDPCallbackBox> box(QString gateway = {}, std::optional<std::pair<QString, int>> tunnel = {})
    {
        return std::make_shared<RDPCallbackBox>(nullptr, "Srv.Example", 3389, trust(), gateway, tunnel, prompts,
                                                vault.get());
    }
    // Builds a new store over the same directory at each call, so a check does not rest on state
    // held inside the box's own store object.
    RDPTrustStore trust() const { return RDPTrustStore("rdp-known-hosts.json", dir.path()); }

    // Runs a slot on a thread of its own, as FreeRDP does; the slot may wait for a prompt.
    template <typename F>
    auto onConnectionThread(F slot)
    {
        // launch::async forces a real second thread. The destructor of such a future waits for the
        // slot to finish, so the locals a slot captures by reference outlive it as long as they
        // are declared before the future.
        return std::async(std::launch::async, slot);
    }

    // Declared before the vault, so it is destroyed after it.
    QTemporaryDir dir;
    std::unique_ptr<SecretVault> vault;
    // Shared with the boxes made by box(): the test queues answers here and later reads the
    // questions.
    std::shared_ptr<ScriptedPrompts> prompts = std::make_shared<ScriptedPrompts>();
};

// Keeps the names in the certificate fixed, so host, port and fingerprints alone decide the
// answer. The flag before the last argument is 1 exactly when a previous fingerprint is passed.
int certificate(RDPCallbackBox& b, const char* host, quint16 port, const char* fingerprint,
                const char* previous = nullptr)
{
    KolvenmarkRDPCallbacks t = b.callbacks();
    return t.on_certificate(t.user_data, host, port, "cn", "CN=srv", "CN=ca", fingerprint, previous ? 1 : 0, previous);
}

} // namespace

TEST_F(BridgeTest, GatewayLoginComesFromTheVaultOnceThenAsksWithRetry)
{
    // The entry is in lower case with port 0, while the box is given "GW.example" and the user
    // "Bob": the lookup has to match in spite of the case.
    ASSERT_TRUE(vault->save(SecretText(QStringLiteral("gwpass")), VaultServices::rdp(), "bob@passerelle:gw.example:0"));
    auto b = box("GW.example");
    KolvenmarkRDPCallbacks t = b->callbacks();
    Handed first("Bob", "", "CORP");
    EXPECT_EQ(t.on_authenticate(t.user_data, KOLVENMARK_RDP_AUTH_GATEWAY, &first.user, &first.password, &first.domain), 1);
    EXPECT_STREQ(first.password, "gwpass");
    EXPECT_STREQ(first.user, "Bob");
    EXPECT_TRUE(prompts->credentialQuestions().empty());

    prompts->answerCredentials({"bob", SecretText(QStringLiteral("new")), "CORP", false});
    // The same box is asked again with the password it just supplied. The vault entry has been
    // used once, so this time the user is asked, and the question is marked as a retry.
    Handed second("Bob", "gwpass", "CORP");
    EXPECT_EQ(onConnectionThread([&] {
                  return t.on_authenticate(t.user_data, KOLVENMARK_RDP_AUTH_GATEWAY, &second.user, &second.password,
                                           &second.domain);
              }).get(),
              1);
    ASSERT_EQ(prompts->credentialQuestions().size(), 1u);
    const RDPCredentialQuestion q = prompts->credentialQuestions()[0];
    EXPECT_TRUE(q.retry);
    EXPECT_TRUE(q.gateway);
    EXPECT_EQ(q.host, "GW.example");
    EXPECT_STREQ(second.password, "new");
}

TEST_F(BridgeTest, AGatewayReasonWithoutAGatewayIsTheServersLogin)
{
    auto b = box();
    KolvenmarkRDPCallbacks t = b->callbacks();
    prompts->answerCredentialsCancelled();
    Handed h("alice");
    EXPECT_EQ(onConnectionThread([&] {
                  return t.on_authenticate(t.user_data, 3, &h.user, &h.password, &h.domain);
              }).get(),
              0);
    ASSERT_EQ(prompts->credentialQuestions().size(), 1u);
    EXPECT_EQ(prompts->credentialQuestions()[0].host, "Srv.Example");
    EXPECT_FALSE(prompts->credentialQuestions()[0].gateway);
    EXPECT_FALSE(prompts->credentialQuestions()[0].retry);
    // A null address for the user name is answered 0. The call runs on the test's own thread, so
    // it has to return without waiting for a prompt.
    EXPECT_EQ(t.on_authenticate(t.user_data, 0, nullptr, &h.password, &h.domain), 0);
}

// What the user asks to remember is found by the controller's next connection: same account key.
TEST_F(BridgeTest, RememberedCredentialsAreSavedUnderTheSessionsHostAndPort)
{
    // The tunnel's port 2179 differs from the session's 3389, which shows which of the two goes
    // into the account key.
    auto b = std::make_shared<RDPCallbackBox>(nullptr, "Srv.Example", 3389, trust(), QString(),
                                              std::make_pair(QStringLiteral("Srv.Example"), 2179), prompts, vault.get());
    KolvenmarkRDPCallbacks t = b->callbacks();
    // The last field asks to remember the login. The typed "Alice" goes back to the caller
    // unchanged, while the vault is searched with "alice".
    prompts->answerCredentials({"Alice", SecretText(QStringLiteral("pw")), "", true});
    Handed h;
    ASSERT_EQ(onConnectionThread([&] {
                  return t.on_authenticate(t.user_data, 0, &h.user, &h.password, &h.domain);
              }).get(),
              1);
    const auto saved = vault->secret(VaultServices::rdp(), RDPController::vaultAccount("alice", "srv.example", 3389));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->utf8(), "pw");
    EXPECT_STREQ(h.user, "Alice");
    EXPECT_STREQ(h.domain, "");
}

TEST_F(BridgeTest, CertificatesAreCheckedAndPinnedUnderTheRealTarget)
{
    auto tunnelled = box({}, std::make_pair(QStringLiteral("srv.example"), 3389));
    prompts->answerCertificate(RDPCertificateAnswer::acceptAndRemember);
    EXPECT_EQ(onConnectionThread([&] { return certificate(*tunnelled, "127.0.0.1", 45000, "AA:BB"); }).get(), 2);
    EXPECT_EQ(trust().verdict("srv.example", 3389, "AA:BB").kind, RDPTrustStore::Verdict::Kind::trusted);
    EXPECT_EQ(prompts->certificateQuestions().at(0).host, "srv.example");

    // A match is accepted for this connection without asking.
    EXPECT_EQ(certificate(*tunnelled, "127.0.0.1", 45001, "AA:BB"), 2);
    // The local port went from 45000 to 45001 and the pin still matched, because it belongs to the
    // tunnel's target.
    EXPECT_EQ(prompts->certificateQuestions().size(), 1u);

    // Without a tunnel, a loopback certificate is pinned under loopback.
    auto direct = box();
    prompts->answerCertificate(RDPCertificateAnswer::acceptAndRemember);
    EXPECT_EQ(onConnectionThread([&] { return certificate(*direct, "127.0.0.1", 45000, "CC"); }).get(), 2);
    EXPECT_EQ(trust().verdict("127.0.0.1", 45000, "CC").kind, RDPTrustStore::Verdict::Kind::trusted);
}

TEST_F(BridgeTest, ThePreviousFingerprintShownIsThePinTheLayersOrAProposal)
{
    // Three starting points: h:1 has a pin, h:2 has a proposal, and h:3 has neither, so its
    // previous fingerprint can come from the caller.
    trust().trust("h:1", "PINNED");
    trust().propose("h:2", "PROPOSED");
    auto b = box();
    for (int i = 0; i < 4; ++i)
        prompts->answerCertificate(RDPCertificateAnswer::acceptOnce);
    // Read after the pin and the proposal were made, so a later difference can come from the four
    // answers alone.
    const QByteArray before = [&] {
        QFile f(trust().filePath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    EXPECT_EQ(onConnectionThread([&] { return certificate(*b, "h", 1, "NEW"); }).get(), 2);
    EXPECT_EQ(onConnectionThread([&] { return certificate(*b, "h", 2, "NEW"); }).get(), 2);
    EXPECT_EQ(onConnectionThread([&] { return certificate(*b, "h", 3, "NEW", "OLD"); }).get(), 2);
    // A proposal is not yet trust: presenting the very fingerprint proposed still leads to a
    // question.
    EXPECT_EQ(onConnectionThread([&] { return certificate(*b, "h", 2, "PROPOSED"); }).get(), 2);
    const auto questions = prompts->certificateQuestions();
    ASSERT_EQ(questions.size(), 4u);
    EXPECT_EQ(questions[0].previousFingerprint, "PINNED");
    EXPECT_EQ(questions[1].previousFingerprint, "PROPOSED");
    EXPECT_EQ(questions[2].previousFingerprint, "OLD");
    EXPECT_EQ(questions[3].previousFingerprint, std::nullopt);  // the proposal is the one presented
    QFile after(trust().filePath());
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), before) << "accepting once pins nothing";
}

TEST_F(BridgeTest, AWholeCertificateAsFingerprintIsPinnedByItsHash)
{
    const std::string pem(1500, 'M');
    const QString pin = RDPCallbackBox::pinnableFingerprint(QString::fromStdString(pem));
    EXPECT_EQ(pin, "pem:6674cc66a219b279");  // 64-bit FNV-1a of the 1500 bytes
    // 200 characters stay as they are and 1500 are hashed, so the limit lies somewhere between.
    EXPECT_EQ(RDPCallbackBox::pinnableFingerprint(QString(200, 'a')), QString(200, 'a'));
    EXPECT_EQ(RDPCallbackBox::pinnableFingerprint("AB:CD"), "AB:CD");

    auto b = box();
    prompts->answerCertificate(RDPCertificateAnswer::acceptAndRemember);
    EXPECT_EQ(onConnectionThread([&] { return certificate(*b, "h", 9, pem.c_str()); }).get(), 2);
    EXPECT_EQ(RDPTrustStore::readMap(trust().filePath()).value("h:9"), pin);
    EXPECT_EQ(certificate(*b, "h", 9, pem.c_str()), 2);  // now trusted without a question
    EXPECT_EQ(prompts->certificateQuestions().size(), 1u);
}

// A closed tab answers nothing: a question still open is withdrawn, a later one is never asked,
// and nothing is pinned or saved for it.
TEST_F(BridgeTest, AfterTheTabClosedQuestionsAreWithdrawnAndAnsweredNo)
{
    auto b = box();
    KolvenmarkRDPCallbacks t = b->callbacks();
    auto pending = onConnectionThread([&] { return certificate(*b, "h", 1, "FP"); });
    // The question must be open before deactivate(), or it would never be asked and withdrawn()
    // would stay 0.
    ASSERT_TRUE(waitUntil([&] { return prompts->waiting() == 1; }, 10000));
    b->deactivate();
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(pending.get(), 0);
    EXPECT_EQ(prompts->withdrawn(), 1);

    // Both queued answers would say yes, so the zeros below come from the closed box and not from
    // the user.
    prompts->answerCertificate(RDPCertificateAnswer::acceptAndRemember);
    prompts->answerCredentials({"alice", SecretText(QStringLiteral("pw")), "", true});
    Handed h("alice");
    EXPECT_EQ(certificate(*b, "h", 2, "FP"), 0);
    EXPECT_EQ(t.on_authenticate(t.user_data, 0, &h.user, &h.password, &h.domain), 0);
    EXPECT_EQ(prompts->certificateQuestions().size(), 1u);
    EXPECT_TRUE(prompts->credentialQuestions().empty());
    EXPECT_TRUE(RDPTrustStore::readMap(trust().filePath()).isEmpty());
    EXPECT_FALSE(vault->secret(VaultServices::rdp(), "alice@srv.example:3389"));
}

TEST_F(BridgeTest, WithoutPromptsEveryQuestionIsAnsweredNo)
{
    // Null prompts and an empty vault leave nothing that could answer, so the slots return at once
    // on this thread.
    auto b = std::make_shared<RDPCallbackBox>(nullptr, "h", 3389, trust(), QString(), std::nullopt, nullptr, vault.get());
    KolvenmarkRDPCallbacks t = b->callbacks();
    Handed h("alice");
    EXPECT_EQ(t.on_authenticate(t.user_data, 0, &h.user, &h.password, &h.domain), 0);
    EXPECT_EQ(certificate(*b, "h", 1, "FP"), 0);
    EXPECT_EQ(t.on_access_token(t.user_data, "scope", "cnf"), nullptr);
}
