#pragma once
// Runs one disabled test of the current test program again in a network namespace of its own,
// where not even the loopback interface is up: every connection fails the way it does on a
// computer without any network, with no other address ever contacted. Needs the right to make
// namespaces (root in the test containers); without it the calling test is skipped.

#include <QString>
#include <optional>

namespace kol::test {

struct WithoutNetworkRun {
    bool passed = false;
    QString output;  // the child's output, for the failure message
};

// Runs `DISABLED_<name>` of the suite `suite`; absent when no namespace could be made.
std::optional<WithoutNetworkRun> runWithoutNetwork(const QString& suite, const QString& name);

} // namespace kol::test
