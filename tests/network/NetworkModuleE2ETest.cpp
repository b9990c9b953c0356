// The network module as the program opens it: the file beside the program gives every part under
// the entry name the program asks for, and its own copy of the clients really exchanges.
#include "network/NetworkParts.h"

#include "peers/CheckoutPaths.h"
#include "peers/FakeRelay.h"
#include "platform/LoadedLibrary.h"
#include "platform/NetworkModule.h"
#include "platform/ProgramModule.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace kol;
using kol::test::FakeRelay;

namespace {

// The part the module file gives under `entry`; null when the entry is missing.
const void* fromModuleFile(const char* entry)
{
    static LoadedLibrary module(
        QFile::encodeName(test::buildDir() + QLatin1String("/bin/") + QLatin1String(NetworkModule::file)).constData());
    const void* (*give)() = nullptr;
    module.find(give, entry);
    return give ? give() : nullptr;
}

} // namespace

TEST(NetworkModuleE2ETest, TheModuleFileGivesEveryPartUnderItsEntry)
{
    int parts = 0;
    NetworkParts::each([&](const char* entry, const void* builtIn) {
        SCOPED_TRACE(entry);
        ++parts;
        const void* opened = fromModuleFile(entry);
        ASSERT_NE(opened, nullptr);
        // The module's own copy, not this program's.
        EXPECT_NE(opened, builtIn);
    });
    EXPECT_EQ(parts, 5);
}

TEST(NetworkModuleE2ETest, TheModulesRelayTransportExchangesOverHttps)
{
    const auto* factory = static_cast<const RelayTransport::Factory*>(fromModuleFile(RelayTransport::moduleEntry));
    ASSERT_NE(factory, nullptr);
    FakeRelay& relay = FakeRelay::fresh();
    RelayTransport::Options options;
    options.extraCertificates = relay.certificates();
    const std::unique_ptr<RelayTransport::Backend> transport = factory->make(options);
    relay.fault("/limit", {{"bodySize", 3000.0}, {"chunked", false}});
    RelayRequest request;
    request.url = relay.baseURL();
    request.url.setPath(QStringLiteral("/limit"));
    const RelayReply reply = transport->send(request, std::nullopt, 10'000, {});
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, QByteArray(3000, 'x'));

    // The module's errors are the program's: caught by their own type and by the family's.
    relay.fault("/limit", {{"bodySize", 3000.0}, {"chunked", false}});
    try {
        transport->send(request, std::nullopt, 100, {});
        ADD_FAILURE() << "no exception";
    } catch (const RelayError& error) {
        EXPECT_EQ(error, RelayError(RelayError::Kind::tooLarge));
    }
    relay.fault("/limit", {{"bodySize", 3000.0}, {"chunked", false}});
    try {
        transport->send(request, std::nullopt, 100, {});
        ADD_FAILURE() << "no exception";
    } catch (const Error& error) {
        EXPECT_FALSE(error.message().isEmpty());
    }
}

TEST(NetworkModuleE2ETest, WithoutTheModuleAnExchangeFailsWithAFrenchReason)
{
    // No part handed over under this name and no such file beside the test: what a program whose
    // module file went missing meets.
    QString failure;
    EXPECT_EQ(ProgramModule::open("kolvenmark-absent.so", "kol_absent_part", &failure), nullptr);
    EXPECT_TRUE(failure.contains(QLatin1String("kolvenmark-absent.so"))) << failure.toStdString();
    EXPECT_TRUE(failure.startsWith(QLatin1String("Le module "))) << failure.toStdString();
    EXPECT_EQ(ProgramModule::ifOpen("kol_absent_part"), nullptr);
    try {
        NetworkModule::require<RelayTransport::Factory>("kol_relay_transport_elsewhere");
        ADD_FAILURE() << "no exception";
    } catch (const Error& error) {
        EXPECT_TRUE(error.message().startsWith(QStringLiteral("Les échanges réseau sont impossibles : Le module ")))
            << error.what();
        EXPECT_TRUE(error.message().contains(QLatin1String("kolvenmark-network.so est introuvable"))) << error.what();
    }
}
