// Runs botocore again on the table and checks both the checked-in fixture and our signer against it.
#include "OracleCases.h"
#include "platform/Process.h"
#include "support/Screenshot.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace kol;

TEST(S3SignerOracle, LiveBotocoreAgreesWithTheFixtureAndWithUs)
{
    ProcessRequest request;
    request.program = "/usr/bin/python3";
    request.arguments = {(test::sourceDir() + "/tests/peers/s3/sigv4_oracle.py").toStdString()};
    request.timeoutMs = 60'000;
    const ProcessResult result = runProcess(request);
    // Stops here with the script's error output, since comparing an empty result would only hide
    // the cause.
    ASSERT_TRUE(result.succeeded()) << result.err;

    QFile fixture(test::sourceDir() + "/tests/s3/fixtures/sigv4-oracle.json");
    ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
    // Compared byte for byte, so even a change of spacing in the script's output calls for a new
    // fixture.
    EXPECT_EQ(QByteArray::fromStdString(result.out), fixture.readAll());

    // The table signed here is the live output, not the fixture, so the signer is still compared
    // with botocore when the fixture is stale.
    const auto results = test::signOracleTable(QByteArray::fromStdString(result.out));
    // An empty table would let the loop below pass without comparing anything.
    ASSERT_FALSE(results.isEmpty());
    for (const auto& r : results) {
        EXPECT_EQ(r.canonical.toStdString(), r.expectedCanonical.toStdString()) << r.name.toStdString();
        EXPECT_EQ(r.authorization.toStdString(), r.expectedAuthorization.toStdString()) << r.name.toStdString();
    }
}
