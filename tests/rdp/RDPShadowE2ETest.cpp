#include "RDPFakes.h"

#include "credentials/SecretVault.h"
#include "peers/ShadowFixture.h"
#include "platform/SettingsStore.h"
#include "rdp/RDPCallbackBridge.h"
#include "rdp/RDPController.h"
#include "rdp/layer/kolvenmark_rdp.h"
#include "support/Wait.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <mutex>

using namespace kol;
using namespace kol::test;
using Kind = RDPController::State::Kind;

namespace {

class ShadowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        server = new ShadowFixture;
        if (!server->start())
            startError = server->error();
    }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(startError.isEmpty()) << startError.toStdString();
        vault = std::make_unique<SecretVault>(std::make_shared<MemoryVaultBackend>(), nullptr,
                                              std::make_shared<SettingsStore>(dir.filePath("d.conf")));
    }
    void TearDown() override
    {
        controllers.clear();
        EXPECT_TRUE(RDPNative::waitForTeardowns(60000));
    }

    RDPController& controller()
    {
        Session s;
        s.type = SessionType::rdp;
        s.host = "127.0.0.1";
        s.port = server->port();
        s.username = server->user();
        s.rdp.audio = RDPAudio::none;
        s.rdp.redirectClipboard = false;
        RDPController::Environment env;
        env.prompts = prompts;
        env.vault = vault.get();
        env.trustFolder = dir.path();
        env.keyboardLayout = [] { return quint32(1033); };
        controllers.push_back(std::make_unique<RDPController>(s, env));
        return *controllers.back();
    }

    static bool connected(RDPController& c)
    {
        return waitUntil([&] { return c.state().kind == Kind::connected || c.state().kind == Kind::disconnected; }, 60000)
               && c.state().kind == Kind::connected;
    }

    static ShadowFixture* server;
    static QString startError;
    QTemporaryDir dir;
    std::unique_ptr<SecretVault> vault;
    std::shared_ptr<ScriptedPrompts> prompts = std::make_shared<ScriptedPrompts>();
    std::vector<std::unique_ptr<RDPController>> controllers;
};

ShadowFixture* ShadowTest::server = nullptr;
QString ShadowTest::startError;

} // namespace

TEST_F(ShadowTest, AnsweredAndRememberedCredentialsAreNotAskedNextTime)
{
    prompts->answerCertificate(RDPCertificateAnswer::acceptAndRemember);
    prompts->answerCredentials({server->user(), SecretText(server->password()), "", true});
    RDPController& first = controller();
    first.connect(QSizeF(1024, 768));
    ASSERT_TRUE(connected(first)) << first.state().text.value_or("").toStdString() << "\n" << server->log().toStdString();
    ASSERT_EQ(prompts->credentialQuestions().size(), 1u);
    EXPECT_EQ(prompts->credentialQuestions()[0].host, "127.0.0.1");
    EXPECT_EQ(prompts->credentialQuestions()[0].username, server->user());
    const auto saved = vault->secret(VaultServices::rdp(), RDPController::vaultAccount(server->user(), "127.0.0.1", server->port()));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->utf8(), server->password().toStdString());
    first.disconnect();

    RDPController& second = controller();
    second.connect(QSizeF(1024, 768));
    ASSERT_TRUE(connected(second)) << second.state().text.value_or("").toStdString();
    EXPECT_EQ(prompts->credentialQuestions().size(), 1u);
    EXPECT_EQ(prompts->certificateQuestions().size(), 1u);
}

TEST_F(ShadowTest, TheAKeyTypesAnAIntoTheRemoteProgram)
{
    // xev's window covers the screen, so it has the keyboard under the pointer.
    ASSERT_TRUE(server->launch("/usr/bin/xev", {"-geometry", "1024x768+0+0"}, "xev"));
    ASSERT_TRUE(waitUntil([&] { return server->output("xev").contains("MapNotify"); }, 30000)) << server->output("xev").toStdString();
    prompts->answerCertificate(RDPCertificateAnswer::acceptOnce);
    RDPController& c = controller();
    c.presetPassword = SecretText(server->password());
    int frames = 0;
    c.onFrame = [&](const QImage& image) { frames += image.size() == QSize(1024, 768) ? 1 : 0; };
    c.connect(QSizeF(1024, 768));
    ASSERT_TRUE(connected(c)) << c.state().text.value_or("").toStdString();
    // This server speaks the graphics pipeline, which the session asks for by default.
    EXPECT_TRUE(waitUntil([&] { return frames > 0; }, 30000));
    c.sendMouse(0x0800, 500, 400);
    c.sendKey(0x1E, true);
    c.sendKey(0x1E, false);
    EXPECT_TRUE(waitUntil([&] { return server->output("xev").contains("(keysym 0x61, a)"); }, 30000))
        << server->output("xev").right(2000).toStdString();
}

TEST_F(ShadowTest, AWrongPasswordEndsInTheServersRefusal)
{
    struct Log {
        std::mutex lock;
        std::vector<std::tuple<int, uint32_t, std::string>> reports;
    } log;
    KolvenmarkRDPCallbacks table{};
    table.user_data = &log;
    table.on_state = [](void* self, int32_t state, uint32_t code, const char* name, const char*) {
        auto* l = static_cast<Log*>(self);
        std::lock_guard guard(l->lock);
        l->reports.emplace_back(state, code, name ? name : "");
    };
    table.on_certificate = [](void*, const char*, uint16_t, const char*, const char*, const char*, const char*, int32_t,
                              const char*) -> int32_t { return KOLVENMARK_RDP_CERT_ACCEPT_ONCE; };
    const QByteArray user = server->user().toUtf8();
    KolvenmarkRDPConfig config{};
    config.host = "127.0.0.1";
    config.port = uint16_t(server->port());
    config.username = user.constData();
    config.password = "not-the-password";
    config.width = 1024;
    config.height = 768;
    config.nla = 1;
    KolvenmarkRDPSession* session = kolvenmark_rdp_create(&config, &table);
    ASSERT_NE(session, nullptr);
    ASSERT_EQ(kolvenmark_rdp_start(session), 0);
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard guard(log.lock);
        return log.reports.size() == 2;
    }, 60000));
    kolvenmark_rdp_destroy(session);
    const auto [state, code, name] = log.reports[1];
    EXPECT_EQ(state, KOLVENMARK_RDP_ENDED);
    // This server drops the connection when NLA fails: FreeRDP 2 reports a transport failure,
    // not a refused logon.
    EXPECT_EQ(code, 0x0002000Du) << std::hex << code << " " << name;
    EXPECT_EQ(name, "ERRCONNECT_CONNECT_TRANSPORT_FAILED");
}
