#pragma once
// What the tests against a real RDP server share: a private folder and vault, scripted prompts,
// the controllers a test made (torn down after it), and a wait for the connection's outcome.

#include "RDPFakes.h"
#include "RDPTestEnvironment.h"

#include "credentials/SecretVault.h"
#include "rdp/RDPCallbackBridge.h"
#include "rdp/RDPController.h"
#include "support/Wait.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace kol::test {

class RDPPeerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vault = memoryVault(dir);
    }
    void TearDown() override
    {
        controllers.clear();
        EXPECT_TRUE(RDPNative::waitForTeardowns(60000));
    }

    // An RDP session to the loopback server.
    static Session peerSession(int port, const QString& user)
    {
        Session s;
        s.type = SessionType::rdp;
        s.host = "127.0.0.1";
        s.port = port;
        s.username = user;
        return s;
    }
    // The test's prompts, vault and trust folder, and the US keyboard.
    RDPController::Environment environment()
    {
        RDPController::Environment env;
        env.prompts = prompts;
        env.vault = vault.get();
        env.trustFolder = dir.path();
        env.keyboardLayout = [] { return quint32(1033); };
        return env;
    }
    RDPController& keep(std::unique_ptr<RDPController> controller)
    {
        controllers.push_back(std::move(controller));
        return *controllers.back();
    }

    static bool connected(RDPController& c)
    {
        using Kind = RDPController::State::Kind;
        return waitUntil([&] { return c.state().kind == Kind::connected || c.state().kind == Kind::disconnected; }, 60000)
               && c.state().kind == Kind::connected;
    }

    QTemporaryDir dir;
    std::unique_ptr<SecretVault> vault;
    std::shared_ptr<ScriptedPrompts> prompts = std::make_shared<ScriptedPrompts>();
    std::vector<std::unique_ptr<RDPController>> controllers;
};

} // namespace kol::test
